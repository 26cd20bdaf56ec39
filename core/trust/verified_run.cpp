/*
 * Runs a program only after the verification service has opened and hashed the file and the
 * caller's rule has accepted that result. The handle from the check stays held for the whole run.
 */
#include "core/trust/verified_run.h"

namespace mendaro {

VerifiedRun RunVerifiedProgram(const std::wstring& program, const std::wstring& commandLine,
                               const std::wstring& workingFolder,
                               const std::function<bool(const os::FileVerification&)>& accept,
                               uint32_t limitMs) {
  VerifiedRun out;
  os::VerifiedFile held = os::os().verification().Verify(program, true);
  out.check = held.result;
  // Any missing piece stops before a run: no held handle, no hash, no rule, or a rule that says
  // no. `check` still reports the finding, and `accepted` stays false.
  if (!held.hold || !held.result.hashed || !accept || !accept(held.result)) return out;
  out.accepted = true;
  auto& procs = os::os().processes();
  // A limit of 0 picks the unbounded wait; any other value picks the timed one, whose timedOut is
  // copied out.
  os::ProgramRun run = limitMs == 0 ? procs.RunAndWait(program, commandLine, workingFolder)
                                    : procs.RunAndWaitFor(program, commandLine, workingFolder, limitMs);
  out.started = run.started;
  out.timedOut = run.timedOut;
  out.error = run.error;
  out.exitCode = run.exitCode;
  return out;  // `held` closes here, after the program
}

}  // namespace mendaro
