/*
 * Takes one reading of the PC by asking each detector once, and adds the SHA-2 part only for a
 * Windows system in the affected family. ReadSha2State looks up the patch-set row for the
 * environment's map key and records the package state Windows reports for each named update in it.
 */
#include "diagnosis/pc_state.h"

#include "drivers/programdata_access.h"

namespace mendaro::diagnosis {

Sha2Reading ReadSha2State(const OsEnvironment& env) {
  Sha2Reading r;
  r.windows = env.displayName;
  r.servicePack = env.servicePack;
  r.canPatchDirectly = env.canPatchDirectly;
  bool all = true;
  if (const PatchSetRow* row = FindPatchSet(env.patchMapKey)) {
    for (const PatchUpdate& u : row->updates) {
      // Rows can hold unnamed entries; they are skipped and never counted.
      if (!u.name) continue;
      uint32_t current = 0;
      PatchReading p{u.name, QueryCbsPackageState(u.name, &current)};
      all = all && p.state == PatchState::Installed;
      r.anyPending = r.anyPending || p.state == PatchState::PendingReboot;
      r.updates.push_back(p);
    }
  }
  // With no row for the key, or only unnamed entries, `all` stays true but the empty list still
  // gives allInstalled false.
  r.allInstalled = !r.updates.empty() && all;
  return r;
}

std::optional<Sha2Reading> ReadSha2StateIfAffected() {
  OsEnvironment env;
  // A failed detection is treated like an unaffected system: no SHA-2 reading, so FindingsOf gives
  // no patch finding.
  if (!DetectOsEnvironment(env) || !env.affectedFamily) return std::nullopt;
  return ReadSha2State(env);
}

PcState ReadPcState() {
  PcState s;
  s.programDataOk = ProgramDataAccessible();
  s.runtime = DetectKvInstallation();
  s.service = QueryKorvelServiceStatus();
  s.norva5DriverFound = DetectNorva5Driver(s.norva5Driver);
  s.norva4DriverFound = DetectGen4Driver(s.norva4Driver);
  s.pellinDriverFound = DetectPellinDriver(s.pellinDriver);
  s.dongles = N5ProDetectUsbDongles();
  s.health = ReadDongleHealth();
  s.sha2 = ReadSha2StateIfAffected();
  return s;
}

}  // namespace mendaro::diagnosis
