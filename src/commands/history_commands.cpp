/*
 * Answers the calls that list, page, trim and clear the history. Both reading commands pass on
 * JSON text from app.history as a written answer, so no Json value is built here. A command with
 * arguments shares one reader with its args_ function, so checking and running accept the same
 * input.
 */
#include <algorithm>
#include <cstdint>

#include "app/app.h"
#include "commands/args.h"
#include "commands/handlers.h"
#include "storage/history.h"

namespace tf {

Answer cmd_history_list(App& app, const Json&) {
  return Answer::written(app.history.list_text());
}

namespace {

std::string read_file_arg(const Json& args) {
  return Args(args, "history_remove").string("file");
}

}  // namespace

void args_history_remove(const Json& args) {
  (void)read_file_arg(args);
}

Answer cmd_history_remove(App& app, const Json& args) {
  app.history.remove(read_file_arg(args));
  return Json(nullptr);
}

namespace {

struct PageArgs {
  std::string query;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
};

// The default page is what a window shows with room to scroll; more than kHistoryPageLimit
// gives that many.
PageArgs read_page_args(const Json& args) {
  Args a(args, "history_page");
  PageArgs page;
  // An absent or null query leaves the text empty. The length check counts bytes, so a two-byte
  // UTF-8 letter uses up two.
  if (const Json* query = a.find("query"); query && !query->is_null()) {
    page.query = a.string("query");
    if (page.query.size() > kMaxHistoryQueryBytes)
      a.fail("query",
             "the text is longer than " + std::to_string(kMaxHistoryQueryBytes) + " bytes");
  }
  page.offset = a.optional_unsigned("offset").value_or(0);
  page.limit = a.optional_unsigned("limit").value_or(100);
  return page;
}

}  // namespace

void args_history_page(const Json& args) {
  (void)read_page_args(args);
}

Answer cmd_history_page(App& app, const Json& args) {
  const PageArgs page = read_page_args(args);
  // Clamped before the cast: with a 32-bit size_t, an offset of 4294967297 would otherwise wrap to
  // 1 and give the wrong page.
  return Answer::written(app.history.page_text(
      page.query, static_cast<std::size_t>(std::min<std::uint64_t>(page.offset, SIZE_MAX)),
      static_cast<std::size_t>(std::min<std::uint64_t>(page.limit, kHistoryPageLimit))));
}

Answer cmd_history_clear(App& app, const Json&) {
  app.history.clear();
  return Json(nullptr);
}

}  // namespace tf
