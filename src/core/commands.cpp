/*
 * Turns a command name and its JSON arguments into one call on the service and one reply. The
 * dispatcher wraps both in an argument reader, and a handler takes its values from that reader one
 * by one, stopping at the first bad one. The service is therefore called only once all the
 * arguments a handler reads have passed. Failures at either stage end up as a message string in
 * the reply, and snapshots as JSON.
 */
#include "commands.h"

#include <optional>

#include "json_read.h"

namespace kinetta {
namespace {

CommandReply success(Json value) { return {true, std::move(value), false}; }
CommandReply failure(std::string message) { return {false, Json(std::move(message)), false}; }

CommandReply from(Result<Snapshot> result) {
  if (!result) return failure(result.error());
  return success(snapshot_to_json(result.value()));
}

// Reads one argument, or explains in the bridge's words why it cannot.
class Arguments {
 public:
  Arguments(std::string_view command, const Json& args) : command_(command), args_(args) {}

  // Arguments that are not an object, such as null or an array, act as if the key were missing. A
  // key whose value is JSON null is found, so the caller decides what null means.
  const Json* find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    const auto found = args_.find(std::string(key));
    return found == args_.end() ? nullptr : &*found;
  }

  std::string missing(std::string_view key) const {
    return "Invalid arguments for " + std::string(command_) + ": missing `" + std::string(key) + "`";
  }

  // Separates an absent key from an unreadable one. Without `revision`, record_rep gets "Invalid
  // arguments for record_rep: missing `revision`"; with a value the reader refuses, invalid() puts
  // the reader's own message after the key.
  template <typename T, typename Read>
  Result<T> required(std::string_view key, Read read) const {
    const Json* value = find(key);
    if (value == nullptr) return fail(missing(key));
    auto read_value = read(JsonNode::of(*value), key);
    if (!read_value) return fail(invalid(key, read_value.error()));
    return std::move(read_value).value();
  }

  std::string invalid(std::string_view key, const std::string& reader_message) const {
    return "Invalid arguments for " + std::string(command_) + ": `" + std::string(key) + "`: " + reader_message;
  }

 private:
  // Neither member owns its data, so an Arguments must not outlive the command text and the JSON
  // it was built from.
  std::string_view command_;
  const Json& args_;
};

Result<double> read_number(JsonNode node, std::string_view path) { return read_f64(node, path); }

// An absent or null exercise is a success holding an empty optional, while an unreadable one is a
// failure. Callers must test the Result before they look at the optional inside it.
Result<std::optional<Exercise>> read_optional_exercise(const Arguments& arguments) {
  const Json* value = arguments.find("exercise");
  if (value == nullptr || value->is_null()) return std::optional<Exercise>();
  auto exercise = exercise_from_json(JsonNode::of(*value), "exercise");
  if (!exercise) return fail(arguments.invalid("exercise", exercise.error()));
  return std::optional<Exercise>(exercise.value());
}

CommandReply save_settings(Service& service, const Arguments& arguments) {
  auto settings = arguments.required<Settings>("settings", [](JsonNode node, std::string_view) {
    return settings_from_json(node);
  });
  if (!settings) return failure(settings.error());
  return from(service.save_settings(settings.value()));
}

CommandReply record_rep(Service& service, const Arguments& arguments) {
  auto revision = arguments.required<std::uint64_t>("revision", read_u64);
  if (!revision) return failure(revision.error());
  auto expected = arguments.required<std::uint32_t>("expected", read_u32);
  if (!expected) return failure(expected.error());
  auto exercise = read_optional_exercise(arguments);
  if (!exercise) return failure(exercise.error());
  return from(service.record_rep(revision.value(), expected.value(), exercise.value()));
}

CommandReply camera_state(Service& service, const Arguments& arguments) {
  auto mode = arguments.required<std::string>("mode", read_string);
  if (!mode) return failure(mode.error());
  Status status = service.camera_state(mode.value());
  // The service returns only a status here, so success is answered with JSON null instead of a
  // snapshot.
  if (!status) return failure(status.error());
  return success(Json(nullptr));
}

CommandReply emergency_unlock(Service& service, const Arguments& arguments) {
  auto sentence = arguments.required<std::string>("sentence", read_string);
  if (!sentence) return failure(sentence.error());
  return from(service.emergency_unlock(sentence.value()));
}

CommandReply record_posture(Service& service, const Arguments& arguments) {
  auto day = arguments.required<std::string>("day", read_string);
  if (!day) return failure(day.error());
  auto good = arguments.required<double>("good", read_number);
  if (!good) return failure(good.error());
  auto bad = arguments.required<double>("bad", read_number);
  if (!bad) return failure(bad.error());
  auto nudge = arguments.required<bool>("nudge", read_bool);
  if (!nudge) return failure(nudge.error());
  PostureReply reply = service.record_posture(day.value(), good.value(), bad.value(), nudge.value());
  // Only the result is moved out of the reply; nudgeGranted is still read on the next line. A
  // failed call never asks for a nudge, even if the flag is set.
  CommandReply out = from(std::move(reply.result));
  out.showNudge = out.ok && reply.nudgeGranted;
  return out;
}

}  // namespace

// Names match exactly, including case. Commands that take no arguments never look at `args`, so
// even a non-object is accepted for them.
CommandReply run_command(Service& service, std::string_view command, const Json& args) {
  const Arguments arguments(command, args);
  if (command == "get_snapshot") return success(snapshot_to_json(service.get_snapshot()));
  if (command == "save_settings") return save_settings(service, arguments);
  if (command == "lock_now") return from(service.lock_now());
  if (command == "record_rep") return record_rep(service, arguments);
  if (command == "camera_state") return camera_state(service, arguments);
  if (command == "emergency_unlock") return emergency_unlock(service, arguments);
  if (command == "record_posture") return record_posture(service, arguments);
  if (command == "grant_site_admin") return from(service.grant_site_admin());
  return failure("Unknown command: " + std::string(command));
}

// Only answers the question: run_command itself runs on whatever thread calls it. An unknown name
// gives false. The names here must stay spelled as in run_command.
bool runs_on_worker_thread(std::string_view command) {
  return command == "record_posture" || command == "grant_site_admin";
}

}  // namespace kinetta
