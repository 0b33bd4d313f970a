#pragma once
// The request bodies of the pack endpoints, read strictly (core/json
// record rules): the export body and the plan and install body.

#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "packs/records.hpp"

namespace pelunox::pack_flows {

// {"workspace": id, "id": workflow id}, both required.
using PackWorkflowRef = packs::PackWorkflowPick;

struct PackExportBody {
    std::string company_id;  // required
    std::string name;
    std::string description;
    std::vector<std::string> workspaces;
    std::vector<std::string> staff;
    std::vector<std::string> groups;
    std::vector<PackWorkflowRef> workflows;
    // Archive paths ("files/WS/REL") of files whose content looks like a
    // key, which the user chose to pack all the same.
    std::vector<std::string> include_files;
    static const json::RecordDesc<PackExportBody>& record();
};

// The body of POST /api/packs/plan and /api/packs/install.
struct PackInstallBody {
    std::string archive_path;             // required
    packs::PackInstallAnswers answers;  // required
    static const json::RecordDesc<PackInstallBody>& record();
};

}  // namespace pelunox::pack_flows
