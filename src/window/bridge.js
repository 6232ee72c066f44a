// The page's bridge to the native side, injected at document start into the app's own page.
// It gives the page one frozen object, window.tonefold; see ARCHITECTURE.md.
(() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.tonefold;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const listeners = {tfd: [], drag: []};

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

  const api = Object.freeze({
    invoke(command, args) {
      // The answer comes as JSON text.
      return post({kind: "invoke", command: String(command), args: args === undefined ? {} : args})
          .then((text) => JSON.parse(text));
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
    window: Object.freeze({
      startDrag: () => windowOp("startDrag"),
      minimize: () => windowOp("minimize"),
      toggleMaximize: () => windowOp("toggleMaximize"),
      close: () => windowOp("close"),
    }),
  });
  Object.defineProperty(window, "tonefold", {value: api, enumerable: true});
})();
