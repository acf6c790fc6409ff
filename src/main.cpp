/*
 * Hands control to velnora::run and exits with 0 once it returns.
 */
#include "run.hpp"

int main() {
  velnora::run();
  return 0;
}
