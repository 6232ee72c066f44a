// main() of the desktop program `tonefold`; the program itself is window/program.h.
#include "window/program.h"

int main(int argc, char** argv) {
  return tf::window::run_program(argc, argv);
}
