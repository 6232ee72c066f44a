#pragma once
// The history listing built the plain way, as a JSON value: a reference for the listing text
// the store writes from its kept entry texts.

#include <string>
#include <string_view>

namespace tf::test {

// The compact JSON text of the listing of a history.json holding `file_text`: every element
// that is an object, with `exists` set (replacing any value there) to whether something is at
// its string `file` now, else false.
std::string listing_by_value(std::string_view file_text);

}  // namespace tf::test
