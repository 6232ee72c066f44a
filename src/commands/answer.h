#pragma once
// What a command answers: a JSON value, or an error text.

#include <string>
#include <utility>
#include <variant>

#include "base/json.h"
#include "base/result.h"

namespace tf {

// A command's answer. Most commands answer a value; a command whose answer is large and
// already exists as JSON text (history_list: 5000 entries kept as the text the file holds)
// answers that text instead, so that no front end builds the value only to write it out again.
// Every front end sends `text()`, which is the same bytes either way.
class Answer {
 public:
  Answer(Json value) : v_(std::in_place_index<0>, std::move(value)) {}
  Answer(Error error) : v_(std::in_place_index<2>, std::move(error)) {}
  // `json` must be exactly the compact_json text of the value it stands for.
  static Answer written(std::string json) { return Answer(Written{std::move(json)}); }

  bool ok() const { return v_.index() != 2; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return std::get<2>(v_).text; }
  // The value (a written answer is parsed here): for readers that want the value itself, not
  // for the way to the page. Only when ok().
  Json value() const;
  // The value as compact JSON text, as every front end sends it. Only when ok().
  std::string text() const&;
  std::string text() &&;

 private:
  struct Written {
    std::string json;
  };
  explicit Answer(Written written) : v_(std::in_place_index<1>, std::move(written)) {}

  std::variant<Json, Written, Error> v_;
};

}  // namespace tf
