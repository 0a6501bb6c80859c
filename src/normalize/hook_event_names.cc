#include "normalize/hook_event_names.h"

#include "normalize/hook_event_table.h"

namespace hook::normalize {

std::optional<event::EventKind> map_hook_event_name(std::string_view name,
                                                    const event::AgentProfile& profile) {
  for (const HookEventName& row : kHookEventNames) {
    if (row.name != name) continue;
    if (!is_served(row.served_for, profile)) return std::nullopt;
    return row.kind;
  }
  return std::nullopt;
}

}  // namespace hook::normalize
