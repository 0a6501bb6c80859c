/*
 * Looks up an agent's built-in profile by exact name, then requires its pinned version; the result
 * points into the static table and is never null on success.
 */
#include "event/agent_profile.h"

namespace hook::event {

Result<const AgentProfile*, RejectReason> find_profile(std::string_view agent,
                                                       std::string_view agent_version) {
  for (const AgentProfile* profile : kAgentProfiles) {
    if (profile->command_line_name != agent) continue;
    if (profile->pinned_version != agent_version) {
      // Caller-supplied text is cut to 64 bytes, which bounds the length of the message.
      return fail(RejectReason::UnsupportedAgent,
                  describe(agent, " is supported at version ", profile->pinned_version, " only, not at ",
                           agent_version.substr(0, 64)));
    }
    return profile;
  }
  return fail(RejectReason::UnsupportedAgent,
              describe("--agent ", agent.substr(0, 64), " is not a supported agent"));
}

}  // namespace hook::event
