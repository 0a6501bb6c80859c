#pragma once

// doctor's findings and how they are printed. Every text is escaped on the
// way out: a configuration file may come from a cloned repository, and no
// byte of it may reach the terminal as a control sequence (a forged "ok", a
// cleared screen, a new window title).

#include <string>
#include <string_view>
#include <vector>

namespace hook::setup {

// Warn: events flow, but something is off or could not be checked; the exit
// status stays 0. Fail: events are lost or doubled; exit status 1.
enum class CheckResult { Ok, Warn, Fail, Skipped };

struct Check {
  std::string agent;
  std::string name;
  CheckResult result;
  std::string detail;
  std::string fix;  // empty when there is nothing to do
};

bool any_failed(const std::vector<Check>& checks);
// One line per check: agent, check, result, detail and fix.
std::string format_checks(const std::vector<Check>& checks);

// `text` with every control byte (C0, DEL, and the C1 range as UTF-8) and
// every byte of invalid UTF-8 written as \xNN, and backslashes doubled.
std::string printable(std::string_view text);

}  // namespace hook::setup
