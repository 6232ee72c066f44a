#pragma once
// tonefold-headless: the command table over standard input and output, one JSON object per
// line. Requests {"id":ID,"cmd":NAME,"args":{...}} are answered {"id":ID,"ok":VALUE} or
// {"id":ID,"err":TEXT}; events come as {"event":"tfd","payload":{...}}. See README.md.
//
// Requests are read on the main thread in input order; immediate commands are answered there
// before the next line is read, background commands answer from their own threads. Standard
// input's end waits for every answer and task, then ends the process.
//
// With `watch` (--watch) the host watches the folders of the settings from the start, and the
// end of its input does not end it: a service runs until it is told to end (SIGTERM, SIGINT).

namespace tf::headless {

// Runs the host on this process's standard input and output; returns only on a failure to
// start (the process ends from inside otherwise).
int run_host(bool watch = false);

}  // namespace tf::headless
