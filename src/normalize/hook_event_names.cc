/*
 * Looks up a native event name in the shared table, first for its kind and, after a miss, for the
 * text explaining the refusal.
 */
#include "normalize/hook_event_names.h"

#include "normalize/hook_event_table.h"

namespace hook::normalize {

std::optional<event::EventKind> map_hook_event_name(std::string_view name,
                                                    const event::AgentProfile& profile) {
  for (const HookEventName& row : kHookEventNames) {
    if (row.name != name) continue;
    // Each name has one row, so an unserved match can end the search.
    if (!is_served(row.served_for, profile)) return std::nullopt;
    return row.kind;
  }
  return std::nullopt;
}

// Call this after map_hook_event_name gave nothing: it does not test is_served itself and would
// call a served name unserved.
Detail unserved_hook_event(std::string_view name, const event::AgentProfile& profile) {
  for (const HookEventName& row : kHookEventNames) {
    // The row's own name: the refused text is echoed only once it is known.
    if (row.name == name) return describe(row.name, " is not served for ", profile.command_line_name);
  }
  return describe("hook_event_name (the --event value) is not the name of a hook event");
}

}  // namespace hook::normalize
