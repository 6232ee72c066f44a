/*
 * Gives an answer as a value or as text, converting only when it is held in the other form.
 */
#include "commands/answer.h"

namespace tf {

Json Answer::value() const {
  if (const Json* value = std::get_if<0>(&v_)) return *value;
  // An error answer holds no text, so std::get throws std::bad_variant_access here.
  return Json::parse(std::get<1>(v_).json);
}

std::string Answer::text() const& {
  if (const Json* value = std::get_if<0>(&v_)) return compact_json(*value);
  return std::get<1>(v_).json;
}

// Chosen for an expiring answer: a large written text is moved out instead of copied.
std::string Answer::text() && {
  if (const Json* value = std::get_if<0>(&v_)) return compact_json(*value);
  return std::move(std::get<1>(v_).json);
}

}  // namespace tf
