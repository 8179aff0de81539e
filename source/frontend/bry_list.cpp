// bry's list (-l): one line for each file, below a header that goes out
// with the first line under it, a line for each member of a file of
// several, and the totals that main prints after them. It reads the
// containers and writes no file: its lines go to standard output, its
// failures to standard error.
#include <cinttypes>
#include <cstring>
#include <string>

#include "frontend/bry.h"

namespace bry {

namespace {

// A member's or a file's check column: every member checked, none, or some.
const char* CheckShown(uint64_t members, uint64_t unchecked) {
  return unchecked == 0 ? "XXH3" : unchecked == members ? "none" : "some";
}

}  // namespace

bool List(Context& context, const char* file, uint64_t* totals) {
  if (strcmp(file, "-") == 0) return Fail("(stdin)", "--list takes files, not standard input");
  const OsNameKind kind = OsKindOf(file);
  if (kind == OsNameKind::Missing) return Fail(file, OsFailureReason());
  Job job;
  job.input = file;
  job.writes = false;
  job.threads = context.settings.threads;
  JobOutcome outcome;
  InspectJob(job, &outcome);
  if (outcome.status != Status::Ok) return FailWith(file, outcome);
  // The header goes out with the first line under it: a list of files
  // that all fail prints nothing.
  if (!context.listHeaded &&
      !Print(Format("%12s %12s %8s  %-5s  %s\n", "compressed", "restored", "ratio", "check", "name")))
    return false;
  context.listHeaded = true;
  uint64_t unchecked = 0;
  for (const JobOutcome::Member& member : outcome.listed) unchecked += member.checked ? 0 : 1;
  if (!Print(Format("%12" PRIu64 " %12" PRIu64 " %8s  %-5s  %s\n", outcome.inputBytes, outcome.outputBytes,
                    Percent(outcome.inputBytes, outcome.outputBytes).c_str(),
                    CheckShown(outcome.listed.size(), unchecked), file)))
    return false;
  // A file of several members lists each below it.
  if (outcome.listed.size() > 1)
    for (size_t k = 0; k < outcome.listed.size(); ++k) {
      const JobOutcome::Member& member = outcome.listed[k];
      if (!Print(Format("%12" PRIu64 " %12" PRIu64 " %8s  %-5s    member %" PRIu64 "\n", member.bytes,
                        member.restored, Percent(member.bytes, member.restored).c_str(),
                        member.checked ? "XXH3" : "none", static_cast<uint64_t>(k + 1))))
        return false;
    }
  totals[0] += outcome.inputBytes;
  totals[1] += outcome.outputBytes;
  return true;
}

}  // namespace bry
