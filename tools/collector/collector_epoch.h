#pragma once

// A fresh "collector_epoch" for each start: 128 bits from the kernel's random
// source as 32 lowercase hexadecimal digits. Every envelope carries it back,
// so a consumer can tell the events of one collector run from another's.

#include <optional>
#include <string>

namespace hook::collector {

// nullopt when the random source cannot be read.
std::optional<std::string> fresh_collector_epoch();

}  // namespace hook::collector
