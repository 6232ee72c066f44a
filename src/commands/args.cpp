/*
 * Reads typed members out of a command's JSON arguments and turns a mismatch into an ArgError
 * whose text names both the member and the command. The optional readers go through find and
 * accept absence; the others go through required, which throws. The list readers build on array,
 * so its size limit holds before an element is copied. Args keeps a reference to the JSON, so that
 * value must outlive it and whatever pointers or references it hands out.
 */
#include "commands/args.h"

namespace tf {

namespace {

const char* type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    // Signed and unsigned share one wording, so -1 given to optional_unsigned reads "expected an
    // unsigned integer, found an integer".
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer";
    case Json::value_t::number_float:
      return "a number with a fraction";
    default:
      return "an unexpected value";
  }
}

std::string expected(const char* what, const Json& got) {
  return std::string("expected ") + what + ", found " + type_name(got);
}

}  // namespace

void Args::fail(const char* name, const std::string& reason) const {
  throw ArgError("invalid args `" + std::string(name) + "` for command `" + command_ +
                 "`: " + reason);
}

const Json* Args::find(const char* name) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(name);
  // A member that is present but null gives a pointer to that null, not nullptr; the optional
  // readers therefore test for both.
  return it == args_.end() ? nullptr : &*it;
}

const Json& Args::required(const char* name) const {
  const Json* v = find(name);
  // fail throws, so the dereference below is reached only with a member.
  if (!v) fail(name, "command " + command_ + " missing required key " + name);
  return *v;
}

const Json& Args::any(const char* name) const {
  return required(name);
}

std::string Args::string(const char* name) const {
  const Json& v = required(name);
  if (!v.is_string()) fail(name, expected("a string", v));
  return v.get<std::string>();
}

bool Args::boolean(const char* name) const {
  const Json& v = required(name);
  if (!v.is_boolean()) fail(name, expected("a boolean", v));
  return v.get<bool>();
}

std::optional<bool> Args::optional_boolean(const char* name) const {
  const Json* v = find(name);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) fail(name, expected("a boolean", *v));
  return v->get<bool>();
}

std::optional<std::uint64_t> Args::optional_unsigned(const char* name) const {
  const Json* v = find(name);
  if (!v || v->is_null()) return std::nullopt;
  // Parsed JSON types 5 as unsigned but -5 and 5.0 otherwise, so those two are refused rather than
  // converted.
  if (!v->is_number_unsigned()) fail(name, expected("an unsigned integer", *v));
  return v->get<std::uint64_t>();
}

const Json& Args::array(const char* name, const char* expected_what) const {
  const Json& v = required(name);
  if (!v.is_array()) fail(name, expected(expected_what, v));
  // Exactly kMaxListEntries entries still pass.
  if (v.size() > kMaxListEntries)
    fail(name, "the list holds more than " + std::to_string(kMaxListEntries) + " entries");
  return v;
}

std::vector<std::string> Args::strings(const char* name) const {
  const Json& v = array(name, "an array of strings");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    // One wrong element fails the whole call; no partial list is returned.
    if (!e.is_string())
      fail(name, "expected a string in the array, found " + std::string(type_name(e)));
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::vector<std::uint64_t> Args::unsigned_list(const char* name) const {
  const Json& v = array(name, "an array of unsigned integers");
  std::vector<std::uint64_t> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    if (!e.is_number_unsigned())
      fail(name, "expected an unsigned integer in the array, found " + std::string(type_name(e)));
    out.push_back(e.get<std::uint64_t>());
  }
  return out;
}

}  // namespace tf
