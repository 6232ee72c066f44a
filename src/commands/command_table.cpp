/*
 * Ties each command's name to its mode, handler and argument reader, and gives callers the two
 * steps they take with it: find a row, then run it. The table is a constant with static lifetime,
 * so the span and the row pointers handed out stay valid after the call and need no lock.
 * run_command does not look at the mode; the caller must already be on the right thread.
 */
#include "commands/command_table.h"

#include <array>
#include <exception>

#include "commands/args.h"
#include "commands/handlers.h"

namespace tf {

namespace {

// A null last field means there is no reader to call, so test it first. stop_probe is immediate so
// that it can run while a background probe_files is still reading.
constexpr auto kTable = std::to_array<Command>({
    {"get_state", Mode::immediate, cmd_get_state, nullptr},
    {"save_settings", Mode::immediate, cmd_save_settings, args_save_settings},
    {"convert", Mode::immediate, cmd_convert, args_convert},
    {"convert_more", Mode::immediate, cmd_convert_more, args_convert_more},
    {"cancel", Mode::immediate, cmd_cancel, args_cancel},
    {"history_list", Mode::immediate, cmd_history_list, nullptr},
    {"history_remove", Mode::immediate, cmd_history_remove, args_history_remove},
    {"history_clear", Mode::immediate, cmd_history_clear, nullptr},
    {"history_page", Mode::immediate, cmd_history_page, args_history_page},
    {"save_queue", Mode::immediate, cmd_save_queue, args_save_queue},
    {"get_queue", Mode::immediate, cmd_get_queue, nullptr},
    {"queue_change", Mode::immediate, cmd_queue_change, args_queue_change},
    {"open_path", Mode::immediate, cmd_open_path, args_open_path},
    {"open_url", Mode::immediate, cmd_open_url, args_open_url},
    {"install_update", Mode::immediate, cmd_install_update, nullptr},
    {"watch", Mode::immediate, cmd_watch, args_watch},
    {"pick_files", Mode::background, cmd_pick_files, args_pick_files},
    {"choose_folder", Mode::background, cmd_choose_folder, nullptr},
    {"probe_files", Mode::background, cmd_probe_files, args_probe_files},
    {"stop_probe", Mode::immediate, cmd_stop_probe, args_stop_probe},
    {"restore_queue", Mode::background, cmd_restore_queue, args_restore_queue},
    {"retry_engine", Mode::background, cmd_retry_engine, nullptr},
    {"check_update", Mode::background, cmd_check_update, nullptr},
});

}  // namespace

std::span<const Command> command_table() {
  return kTable;
}

// Names must match exactly, case included; an unknown one gives null, which callers have to check
// before using the row.
const Command* find_command(std::string_view name) {
  for (const Command& c : kTable)
    if (c.name == name) return &c;
  return nullptr;
}

Answer run_command(const Command& command, App& app, const Json& args) {
  try {
    return command.run(app, args);
  } catch (const ArgError& e) {
    return fail(e.what());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace tf
