/* A desktop notification server for the tests: owns org.freedesktop.Notifications on the
   session bus, writes every notification it is sent as one JSON line to the file given as
   its argument, and prints "ready" once it owns the name. A line "invoke ID" on its standard
   input activates notification ID the way a click on it does (ActionInvoked "default"). */

#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// GDBus checks incoming calls against this XML before on_call sees them: an undeclared method, or
// arguments of another signature, is answered with an error. So the argument types of Notify here
// and the format string in record must change together.
static const char* introspection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

static const char* log_path;
static GDBusConnection* bus;
// Raised before use, so the first id given is 1; 0 stays free because in a Notify call it means
// "replaces nothing".
static guint32 last_id;

static void append_json_string(GString* out, const char* s) {
  g_string_append_c(out, '"');
  for (const unsigned char* p = (const unsigned char*)s; *p; ++p) {
    if (*p == '"' || *p == '\\')
      g_string_append_printf(out, "\\%c", *p);
    else if (*p < 0x20)
      g_string_append_printf(out, "\\u%04x", *p);
    else
      g_string_append_c(out, (char)*p);
  }
  g_string_append_c(out, '"');
}

// A length over 1 means something already follows the opening brace, so a comma is due. A NULL
// value is written as an empty string.
static void append_member(GString* out, const char* name, const char* value) {
  if (out->len > 1) g_string_append_c(out, ',');
  append_json_string(out, name);
  g_string_append_c(out, ':');
  append_json_string(out, value ? value : "");
}

static void record(GVariant* params, guint32 id) {
  const char *app_name, *app_icon, *summary, *body;
  guint32 replaces;
  GVariant *actions, *hints;
  gint32 timeout;
  // The & strings point into params and need no freeing; the two @ values are new references,
  // released at the end.
  g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &app_icon, &summary, &body,
                &actions, &hints, &timeout);
  GString* line = g_string_new("{");
  g_string_append_printf(line, "\"id\":%u,\"replaces\":%u", id, replaces);
  append_member(line, "app_name", app_name);
  append_member(line, "app_icon", app_icon);
  append_member(line, "summary", summary);
  append_member(line, "body", body);
  const char* text = NULL;
  // A hint that is absent or not a string leaves its member out of the line. The text found points
  // into hints, so hints must outlive its use.
  if (g_variant_lookup(hints, "image-path", "&s", &text)) append_member(line, "image_path", text);
  if (g_variant_lookup(hints, "desktop-entry", "&s", &text))
    append_member(line, "desktop_entry", text);
  g_string_append(line, ",\"actions\":[");
  gsize n = 0;
  // Only the array is newly allocated, its strings still belong to actions: hence g_free rather
  // than g_strfreev, and the unref of actions only after the loop.
  const char** list = g_variant_get_strv(actions, &n);
  for (gsize i = 0; i < n; ++i) {
    if (i) g_string_append_c(line, ',');
    append_json_string(line, list[i]);
  }
  g_free(list);
  g_string_append(line, "]}\n");
  // Opened and closed for each notification, so that a reader of the log finds the whole line as
  // soon as the file is closed.
  FILE* f = fopen(log_path, "a");
  if (f) {
    fputs(line->str, f);
    fclose(f);
  }
  g_string_free(line, TRUE);
  g_variant_unref(actions);
  g_variant_unref(hints);
}

static void on_call(GDBusConnection* c, const char* sender, const char* path, const char* iface,
                    const char* method, GVariant* params, GDBusMethodInvocation* call,
                    gpointer data) {
  (void)c, (void)sender, (void)path, (void)iface, (void)data;
  if (strcmp(method, "Notify") == 0) {
    guint32 replaces = 0;
    g_variant_get_child(params, 1, "u", &replaces);
    // A replacement keeps its id and does not advance the counter: calls replacing 0, 0, 1, 0 get
    // the ids 1, 2, 1, 3.
    guint32 id = replaces ? replaces : ++last_id;
    // Recorded before the reply, so a sender that has its id can already find the line in the log.
    record(params, id);
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
  } else if (strcmp(method, "GetCapabilities") == 0) {
    const char* caps[] = {"actions", "body", NULL};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else if (strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(call,
                                          g_variant_new("(ssss)", "test", "test", "1", "1.2"));
  } else {
    // CloseNotification, the remaining declared method, has no results: NULL sends an empty reply,
    // so the caller does not wait for its timeout.
    g_dbus_method_invocation_return_value(call, NULL);
  }
}

static gboolean on_stdin(GIOChannel* in, GIOCondition cond, gpointer loop) {
  (void)cond;
  char* line = NULL;
  // End of input is not a NORMAL status, so closing the pipe ends the main loop and with it the
  // server.
  if (g_io_channel_read_line(in, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(loop);  // the test has gone
    return G_SOURCE_REMOVE;
  }
  unsigned id = 0;
  if (sscanf(line, "invoke %u", &id) == 1) {
    // With no destination given, the signal is broadcast to whichever clients subscribed to it.
    g_dbus_connection_emit_signal(bus, NULL, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), NULL);
    // Emitting only queues the message; the flush waits until it has been written to the bus.
    g_dbus_connection_flush_sync(bus, NULL, NULL);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

static void on_name(GDBusConnection* c, const char* name, gpointer data) {
  (void)c, (void)name, (void)data;
  puts("ready");
  // Standard output to a pipe is buffered in full, so without the flush a waiting test would not
  // see the line.
  fflush(stdout);
}

// Also called when the name was never gained: as the request does not queue, an existing owner
// brings control here at once.
static void on_name_lost(GDBusConnection* c, const char* name, gpointer data) {
  (void)c, (void)name, (void)data;
  fputs("could not own the name\n", stderr);
  exit(1);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: notify_server LOG\n", stderr);
    return 2;
  }
  log_path = argv[1];
  GError* error = NULL;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "%s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, NULL);
  GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};
  // Registered before the name is requested, so a client that sees the name appear finds the
  // object already answering.
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                    &vtable, NULL, NULL, NULL);
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications",
                               G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name, on_name_lost, NULL,
                               NULL);
  GIOChannel* in = g_io_channel_unix_new(0);
  // The hang-up condition is watched as well, so that a closed input wakes on_stdin even when no
  // data came.
  g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, on_stdin, loop);
  g_main_loop_run(loop);
  return 0;
}
