// The findings of one examination of the PC, as one record: the command line prints it as
// JSON and the support page is rendered from it, so the two never tell different stories.
#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/progress.h"
#include "diagnosis/findings.h"
#include "diagnosis/verified_repair.h"
#include "dongle/handle_scan.h"
#include "net/domain_check.h"
#include "runtime/startup_examination.h"

namespace mendaro::ui {

// What the examination and a fresh look at the runtime, the service, the drivers and the
// dongles find; dongleListing is the listing the examination's dongle step produced.
// Sets "problems"; problems, when given, gets each one in both languages. Keys as
// app/cli/report.schema.json describes the diagnose findings.
nlohmann::json PcFindings(const StartupResult& examination, const nlohmann::json& dongleListing,
                          std::vector<TextPair>* problems = nullptr);
// The last line of a diagnosis: "3 problems found: …" or "No problems found".
TextPair DiagnoseVerdict(const std::vector<TextPair>& problems);

nlohmann::json EndpointFindings(const std::vector<EndpointResult>& endpoints);
nlohmann::json HolderFinding(const OccupationRecord& record);
// Windows 6.0 and 6.1: whether the SHA-2 patches of this PC's patch set are in place;
// null on any other Windows.
nlohmann::json Sha2PatchFindings();
nlohmann::json Sha2PatchJson(const std::optional<diagnosis::Sha2Reading>& reading);
// The typed findings as the document's "checks": {id, problem, fact, factEnglish}.
nlohmann::json FindingsJson(const std::vector<diagnosis::Finding>& findings);
// verification[] of a repair: {finding, before, beforeEnglish, after, afterEnglish, verdict}.
nlohmann::json VerificationJson(const std::vector<diagnosis::Verdict>& verdicts);
// A repair for the support page: {target, closing, closingEnglish, verification}.
nlohmann::json RepairRunJson(const diagnosis::RepairRun& run);

// The occupancy scan of this run, so that a page made later in the run shows its holders.
void RememberOccupancyScan(const std::vector<OccupationRecord>& records);
void ForgetOccupancyScanForTest();

// The findings for a log collection: the examination without its questions, downloads and
// update check (the network check is the brief one, its endpoints asked side by side), with
// the holders of this run's occupancy scan when one ran.
nlohmann::json CollectionFindings();

}  // namespace mendaro::ui
