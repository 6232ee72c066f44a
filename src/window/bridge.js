// The page's bridge to the native side, injected at document start into the app's own page.
// It gives the page one frozen object, window.tonefold; see README.md in this folder.
(() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.tonefold;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  // The texts in the person's language, written in by the native side when it injects this
  // script: {language, plural_forms, messages}, or null for English.
  const texts = /*@PAGE_TEXTS@*/null;
  // True when the desktop has no user-interface face of its own, so that "system-ui" is its
  // sans-serif face anyway: the page then names only that one (written in like the texts).
  const plainFace = /*@PLAIN_FACE@*/false;
  const listeners = {tfd: [], drag: [], window: []};

  // Called by the native side for every event, in arrival order; one failing listener does
  // not keep the others from their event.
  const deliver = (channel, payload) => {
    const list = listeners[channel];
    if (!list) return;
    for (const fn of list.slice()) {
      try {
        fn(payload);
      } catch (e) {
        console.error(e);
      }
    }
  };
  Object.defineProperty(window, "__tonefoldDeliver", {value: deliver});

  const windowOp = (op) => {
    post({kind: "window", op}).catch(() => {});
  };

  // A long answer comes in pieces: the first one is {id, text, more}, and each "more" message
  // brings the next, until one has more false.
  const assemble = (first) => {
    const texts = [first.text];
    const take = (piece) => {
      if (!piece.more) return texts.join("");
      return post({kind: "more", id: first.id}).then((next) => {
        texts.push(next.text);
        return take(next);
      });
    };
    return take(first);
  };

  // Answers resolve in the order they came. One that comes in pieces is whole only after more
  // round trips, so answers that came after it wait until it is.
  const settled = () => {};
  let assembling = Promise.resolve();
  const answer = (reply) => {
    const before = assembling;
    if (typeof reply === "string") return before.then(() => JSON.parse(reply));
    const whole = assemble(reply);
    const value = before.then(() => whole).then((text) => JSON.parse(text));
    assembling = value.then(settled, settled);
    return value;
  };
  const failure = (error) => assembling.then(() => { throw error; });

  const api = Object.freeze({
    texts,
    plainFace,
    invoke(command, args) {
      // The answer comes as JSON text.
      return post({kind: "invoke", command: String(command), args: args === undefined ? {} : args})
          .then(answer, failure);
    },
    on(channel, fn) {
      const list = listeners[channel];
      if (!list) throw new TypeError(`unknown channel ${channel}`);
      if (typeof fn !== "function") throw new TypeError("listener is not a function");
      list.push(fn);
      // The native side holds core events until the page listens, so that nothing sent while
      // the page was still loading is lost.
      if (channel === "tfd" && list.length === 1) post({kind: "listening"}).catch(() => {});
      return () => {
        const i = list.indexOf(fn);
        if (i >= 0) list.splice(i, 1);
      };
    },
    // Says a sentence to a screen reader through the window (see announcer.h).
    announce(text) {
      post({kind: "announce", text: String(text)}).catch(() => {});
    },
    window: Object.freeze({
      startDrag: () => windowOp("startDrag"),
      minimize: () => windowOp("minimize"),
      toggleMaximize: () => windowOp("toggleMaximize"),
      close: () => windowOp("close"),
    }),
  });
  Object.defineProperty(window, "tonefold", {value: api, enumerable: true});
})();
