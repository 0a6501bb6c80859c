#include "endpoint/endpoint_descriptor.h"

#include <cstddef>
#include <limits>
#include <optional>

#include "json/reader.h"
#include "json/value.h"

namespace hook::endpoint {
namespace {

// A record is an object or, in positional form, an array of its values in
// declaration order; either way it holds exactly `count` values.
bool is_record(json::Value value, std::size_t count) {
  return (value.is_object() || value.is_array()) && value.size() == count;
}

// The value of field `index`, named `name`. For an object, finding every name
// among exactly that many members proves there is no unknown one: the reader
// refuses repeated members and keeps the others unique.
std::optional<json::Value> field(json::Value record, std::string_view name, std::size_t index) {
  if (record.is_array()) return record.element(index);
  return record.find(name);
}

// Plain decimal digits only: the reader gives Unsigned exactly for those, and
// Signed or Double for a sign, -0, a fraction or an exponent.
template <typename Int>
std::optional<Int> read_integer(std::optional<json::Value> value) {
  if (!value || value->type() != json::Type::Unsigned) return std::nullopt;
  const std::uint64_t number = value->as_unsigned();
  if (number > std::numeric_limits<Int>::max()) return std::nullopt;
  return static_cast<Int>(number);
}

// The reader has already refused control bytes, bad escapes, lone surrogates
// and bytes that are not UTF-8.
std::optional<std::string> read_string(std::optional<json::Value> value) {
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

std::optional<NativeProcessIdentity> read_owner(std::optional<json::Value> value) {
  if (!value || !is_record(*value, 2)) return std::nullopt;
  auto pid = read_integer<std::uint32_t>(field(*value, "pid", 0));
  auto started_at = read_integer<std::uint64_t>(field(*value, "started_at", 1));
  if (!pid || !started_at) return std::nullopt;
  return NativeProcessIdentity{*pid, *started_at};
}

// The descriptor `root` holds, or nullopt with `fault` naming the first rule
// it breaks, for the detail.
std::optional<EndpointDescriptor> read_descriptor(json::Value root, const char*& fault) {
  const auto broken = [&fault](const char* rule) {
    fault = rule;
    return std::nullopt;
  };
  if (!is_record(root, 6)) return broken("not an object or array of exactly six members");
  auto schema_version = read_integer<std::uint32_t>(field(root, "schema_version", 0));
  if (!schema_version) return broken("\"schema_version\" is missing or not a plain decimal below 2^32");
  auto collector_epoch = read_string(field(root, "collector_epoch", 1));
  if (!collector_epoch) return broken("\"collector_epoch\" is missing or not a string");
  auto namespace_digest = read_string(field(root, "namespace", 2));
  if (!namespace_digest) return broken("\"namespace\" is missing or not a string");
  auto owner = read_owner(field(root, "owner", 3));
  if (!owner) {
    return broken(
        "\"owner\" is missing or not a record of a \"pid\" below 2^32 and a \"started_at\" below 2^64");
  }
  auto owner_uid = read_integer<std::uint32_t>(field(root, "owner_uid", 4));
  if (!owner_uid) return broken("\"owner_uid\" is missing or not a plain decimal below 2^32");
  auto socket_path = read_string(field(root, "socket_path", 5));
  if (!socket_path) return broken("\"socket_path\" is missing or not a string");
  return EndpointDescriptor{
      *schema_version, std::move(*collector_epoch), std::move(*namespace_digest), *owner,
      *owner_uid,      std::move(*socket_path)};
}

}  // namespace

Result<EndpointDescriptor, CollectorFailure> parse_endpoint_descriptor(std::span<char> text) {
  auto document = json::parse(text, json::ParseOptions{.refuse_duplicate_members = true});
  if (!document.ok()) return fail(CollectorFailure::Malformed, Detail(document.detail()));
  const char* fault = nullptr;
  auto descriptor = read_descriptor(document->root(), fault);
  if (!descriptor) return fail(CollectorFailure::Malformed, describe(fault));
  return std::move(*descriptor);
}

HexDigest directory_digest(std::string_view canonical_directory) { return sha256_hex(canonical_directory); }

}  // namespace hook::endpoint
