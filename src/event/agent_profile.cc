#include "event/agent_profile.h"

namespace hook::event {

Result<const AgentProfile*, RejectReason> find_profile(std::string_view agent,
                                                       std::string_view agent_version) {
  for (const AgentProfile* profile : kAgentProfiles) {
    if (profile->command_line_name != agent) continue;
    if (profile->pinned_version != agent_version) break;
    return profile;
  }
  return fail(RejectReason::UnsupportedAgent);
}

}  // namespace hook::event
