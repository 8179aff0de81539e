// An application whose own functions have the names of the library's
// internals, linked against the static library: it must link, and each
// call must reach the application's function.
#include <bryllo/bryllo.h>

#include <cstdint>
#include <vector>

unsigned ContainerHeadBytes(unsigned nodes) { return 1000 + nodes; }
int BuildTree() { return 7; }
int LoadContainer() { return 8; }
int RunParallel(int tasks) { return tasks; }
int UsableCores() { return 9; }
void OsInjectFault() {}

int main() {
  std::vector<std::uint8_t> input(100000, 'a'), container, restored;
  for (std::size_t i = 0; i < input.size(); i += 7) input[i] = static_cast<std::uint8_t>(i);
  OsInjectFault();
  const bool ours = ContainerHeadBytes(3) == 1003 && BuildTree() == 7 && LoadContainer() == 8 &&
                    RunParallel(5) == 5 && UsableCores() == 9;
  const bool library = bryllo::Compress(input, container) == bryllo::Status::Ok &&
                       bryllo::Restore(container, restored) == bryllo::Status::Ok && restored == input;
  return ours && library ? 0 : 1;
}
