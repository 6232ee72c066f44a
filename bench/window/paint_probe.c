/* Starts a program, watches the screen area where its window appears until the web page's
   first frame is on screen (enough pixels differ from the window's background colour), waits
   for it to settle, then reports the time to first paint and the proportional memory (PSS)
   of the program and every process it started, and ends them all.

   With --watch, a part of the window (X Y W H within the area) is also taken every few
   milliseconds while it settles: the time from which that part looks as it does at the end
   (within a small tolerance, for the slow drift of an animated background) is reported as
   "settled_ms" — for a page, the moment what it shows there (its state) is on screen.

   usage: paint_probe X Y W H RRGGBB SETTLE_MS TIMEOUT_MS [--watch X Y W H] -- PROGRAM [ARGS...]
   prints one JSON object on standard output. */

#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static int parent_of(int pid) {
  char path[64], buf[512];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  char* close = strrchr(buf, ')');
  int ppid = -1;
  if (close) sscanf(close + 2, "%*c %d", &ppid);
  return ppid;
}

static int in_tree(int pid, int root) {
  for (int p = pid, depth = 0; p > 1 && depth < 32; p = parent_of(p), depth++)
    if (p == root) return 1;
  return 0;
}

static long pss_kb(int pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  long kb = 0;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "Pss: %ld kB", &kb) == 1) break;
  fclose(f);
  return kb;
}

// One picture of the watched part, every second pixel of every second row.
typedef struct {
  double at;
  unsigned char* rgb;
} Shot;

static unsigned char* take_part(Display* dpy, Window root, int x, int y, int w, int h) {
  XImage* img = XGetImage(dpy, root, x, y, w, h, AllPlanes, ZPixmap);
  if (!img) return NULL;
  unsigned char* rgb = malloc((size_t)((w + 1) / 2) * ((h + 1) / 2) * 3);
  size_t n = 0;
  for (int j = 0; j < h; j += 2)
    for (int i = 0; i < w; i += 2) {
      unsigned long p = XGetPixel(img, i, j);
      rgb[n++] = (p >> 16) & 255;
      rgb[n++] = (p >> 8) & 255;
      rgb[n++] = p & 255;
    }
  XDestroyImage(img);
  return rgb;
}

// At most 1 % of the pixels differ from the end picture by more than a faint shade.
static int looks_final(const unsigned char* a, const unsigned char* end, size_t pixels) {
  size_t off = 0;
  for (size_t k = 0; k < pixels; k++) {
    int d = abs(a[3 * k] - end[3 * k]) + abs(a[3 * k + 1] - end[3 * k + 1]) +
            abs(a[3 * k + 2] - end[3 * k + 2]);
    if (d > 30) off++;
  }
  return off * 100 <= pixels;
}

int main(int argc, char** argv) {
  int cmd = 8, watch = 0, wx = 0, wy = 0, ww = 0, wh = 0;
  if (argc > 13 && strcmp(argv[8], "--watch") == 0) {
    watch = 1;
    wx = atoi(argv[9]), wy = atoi(argv[10]), ww = atoi(argv[11]), wh = atoi(argv[12]);
    cmd = 13;
  }
  if (argc < cmd + 2 || strcmp(argv[cmd], "--") != 0 || (watch && (ww <= 0 || wh <= 0))) {
    fprintf(stderr,
            "usage: %s X Y W H RRGGBB SETTLE_MS TIMEOUT_MS [--watch X Y W H] -- PROGRAM "
            "[ARGS...]\n",
            argv[0]);
    return 2;
  }
  int x = atoi(argv[1]), y = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]);
  unsigned long bg = strtoul(argv[5], NULL, 16);
  int settle = atoi(argv[6]), timeout = atoi(argv[7]);
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) return 2;
  Window root = DefaultRootWindow(dpy);

  double start = now_ms();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    execvp(argv[cmd + 1], argv + cmd + 1);
    _exit(127);
  }
  setpgid(child, child);

  double painted = -1;
  int br = (bg >> 16) & 255, bgg = (bg >> 8) & 255, bb = bg & 255;
  while (now_ms() - start < timeout) {
    XImage* img = XGetImage(dpy, root, x, y, w, h, AllPlanes, ZPixmap);
    if (img) {
      long samples = 0, differ = 0, background = 0;
      for (int j = 0; j < h; j += 6)
        for (int i = 0; i < w; i += 6) {
          unsigned long p = XGetPixel(img, i, j);
          int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
          samples++;
          int d = abs(r - br) + abs(g - bgg) + abs(b - bb);
          if (d <= 6)
            background++;
          else if (r + g + b > 30)
            differ++;  // not the black root either
        }
      XDestroyImage(img);
      // The window is there (its background shows or the page covers it) and the page has
      // drawn over a good part of it.
      if (differ * 20 > samples && differ + background > samples / 2) {
        painted = now_ms() - start;
        break;
      }
    }
    usleep(4000);
  }

  double settled = -1;
  if (painted >= 0 && watch) {
    size_t cap = (size_t)settle / 4 + 16, n = 0;
    Shot* shots = calloc(cap, sizeof(Shot));
    double end = now_ms() + settle;
    while (n < cap && now_ms() < end) {
      double at = now_ms() - start;
      unsigned char* rgb = take_part(dpy, root, x + wx, y + wy, ww, wh);
      if (rgb) shots[n++] = (Shot){at, rgb};
      usleep(4000);
    }
    // The earliest picture from which every later one looks like the last.
    size_t pixels = (size_t)((ww + 1) / 2) * ((wh + 1) / 2);
    for (size_t k = n; k-- > 0 && looks_final(shots[k].rgb, shots[n - 1].rgb, pixels);)
      settled = shots[k].at;
    for (size_t k = 0; k < n; k++) free(shots[k].rgb);
    free(shots);
    if (now_ms() < end) usleep((useconds_t)((end - now_ms()) * 1000));
  } else if (painted >= 0) {
    usleep(settle * 1000);
  }
  long total = 0;
  char by_name[4096] = "";
  DIR* proc = opendir("/proc");
  struct dirent* e;
  while (proc && (e = readdir(proc))) {
    int pid = atoi(e->d_name);
    if (pid <= 0 || !in_tree(pid, child)) continue;
    long kb = pss_kb(pid);
    char comm[64] = "?", path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", pid);
    FILE* f = fopen(path, "r");
    if (f) {
      if (fgets(comm, sizeof comm, f)) comm[strcspn(comm, "\n")] = 0;
      fclose(f);
    }
    total += kb;
    size_t used = strlen(by_name);
    snprintf(by_name + used, sizeof by_name - used, "%s\"%s:%d\": %ld", used ? ", " : "", comm, pid,
             kb);
  }
  if (proc) closedir(proc);

  kill(-child, SIGTERM);
  for (int i = 0; i < 50 && waitpid(child, NULL, WNOHANG) == 0; i++) usleep(100000);
  kill(-child, SIGKILL);
  waitpid(child, NULL, 0);
  printf("{\"first_paint_ms\": %.0f, \"settled_ms\": %.0f, \"pss_kb\": %ld, \"processes\": {%s}}\n",
         painted, settled, total, by_name);
  XCloseDisplay(dpy);
  return painted >= 0 ? 0 : 1;
}
