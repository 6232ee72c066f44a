/*
 * Looks the text up in the current catalogue, if there is one, then copies it in one pass from
 * left to right, swapping each known placeholder for its value.
 */
#include "base/texts.h"

#include "base/catalogue.h"

namespace tf {

std::string tr(std::string_view text, std::initializer_list<TextValue> values) {
  if (const Catalogue* c = current_catalogue()) {
    if (const Catalogue::Message* m = c->find(text)) text = m->forms[0];
  }
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t open = text.find('{');
    // Without a '{', open is npos and this search gives npos too, so one test below covers both a
    // missing and an unclosed brace.
    const std::size_t close = text.find('}', open);
    if (close == std::string_view::npos) break;
    out.append(text.substr(0, open));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const TextValue* value = nullptr;
    for (const TextValue& v : values)
      if (v.name == name) value = &v;
    if (value)
      out.append(value->value);
    else
      out.append(text.substr(open, close - open + 1));
    text.remove_prefix(close + 1);
  }
  out.append(text);
  return out;
}

}  // namespace tf
