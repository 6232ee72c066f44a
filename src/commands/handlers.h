#pragma once
// The command handlers, one per row of the command table: the adapters between the command
// door and the subsystems, one file per subsystem in commands/. Only they know App.

#include "commands/command_table.h"

namespace tf {

// commands/state_commands.cpp
Answer cmd_get_state(App& app, const Json& args);
// commands/settings_commands.cpp
Answer cmd_save_settings(App& app, const Json& args);
// commands/history_commands.cpp
Answer cmd_history_list(App& app, const Json& args);
Answer cmd_history_remove(App& app, const Json& args);
Answer cmd_history_clear(App& app, const Json& args);
Answer cmd_history_page(App& app, const Json& args);
// commands/desktop_commands.cpp
Answer cmd_open_path(App& app, const Json& args);
Answer cmd_open_url(App& app, const Json& args);
Answer cmd_pick_files(App& app, const Json& args);
Answer cmd_choose_folder(App& app, const Json& args);
// commands/convert_commands.cpp
Answer cmd_convert(App& app, const Json& args);
Answer cmd_convert_more(App& app, const Json& args);
Answer cmd_cancel(App& app, const Json& args);
// commands/probe_commands.cpp
Answer cmd_probe_files(App& app, const Json& args);
Answer cmd_stop_probe(App& app, const Json& args);
Answer cmd_restore_queue(App& app, const Json& args);
// commands/queue_commands.cpp
Answer cmd_save_queue(App& app, const Json& args);
Answer cmd_get_queue(App& app, const Json& args);
Answer cmd_queue_change(App& app, const Json& args);
// commands/watch_commands.cpp
Answer cmd_watch(App& app, const Json& args);
// commands/install_commands.cpp
Answer cmd_retry_engine(App& app, const Json& args);
// commands/updater_commands.cpp
Answer cmd_check_update(App& app, const Json& args);
Answer cmd_install_update(App& app, const Json& args);

// Argument readers, one per command that takes arguments: each reads and checks the arguments
// exactly as its handler does (throwing ArgError) and acts on nothing.
void args_save_settings(const Json& args);   // commands/settings_commands.cpp
void args_convert(const Json& args);         // commands/convert_commands.cpp
void args_convert_more(const Json& args);    // commands/convert_commands.cpp
void args_cancel(const Json& args);          // commands/convert_commands.cpp
void args_history_remove(const Json& args);  // commands/history_commands.cpp
void args_history_page(const Json& args);    // commands/history_commands.cpp
void args_open_path(const Json& args);       // commands/desktop_commands.cpp
void args_open_url(const Json& args);        // commands/desktop_commands.cpp
void args_pick_files(const Json& args);      // commands/desktop_commands.cpp
void args_probe_files(const Json& args);     // commands/probe_commands.cpp
void args_stop_probe(const Json& args);      // commands/probe_commands.cpp
void args_restore_queue(const Json& args);   // commands/probe_commands.cpp
void args_save_queue(const Json& args);      // commands/queue_commands.cpp
void args_queue_change(const Json& args);    // commands/queue_commands.cpp
void args_watch(const Json& args);           // commands/watch_commands.cpp

}  // namespace tf
