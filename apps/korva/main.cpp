#include <cstdio>

int main() {
  std::puts(" The transport driver is not built yet.");
  return 1;
}
