#include "commands/batch.h"

#include <exception>
#include <new>
#include <optional>
#include <system_error>

namespace pw {

const char* const NOT_A_JOB = "A batch line must be a JSON array of strings";

namespace {

const char* const NO_MEMORY = "Not enough memory for this picture";
const char* const NO_RESOURCES = "Out of resources: the system would not start what this job needs";
const char* const NOT_PROCESSED = "The picture could not be processed";
// A result a one-shot run would not print (a text in it that is not UTF-8): a batch answers every
// line, so it says that instead.
const char* const UNPRINTABLE = "The result holds text that is not valid UTF-8";

// The words of a batch line, or nothing when the line is not a JSON array of strings.
std::optional<Args> jobWords(const std::string& line) {
  Json words = Json::parse(line, nullptr, false);
  if (words.is_discarded() || !words.is_array()) return std::nullopt;
  Args args = {"pixelwright"};
  for (const Json& word : words) {
    if (!word.is_string()) return std::nullopt;
    args.push_back(word.get<std::string>());
  }
  return args;
}

}  // namespace

Json runJob(const Args& args, Services& services) {
  try {
    return dispatchCommand(args, services);
  } catch (const std::bad_alloc&) {
    return makeError(NO_MEMORY);
  } catch (const std::system_error&) {
    // A thread or another resource the system would not give (a process limit).
    return makeError(NO_RESOURCES);
  } catch (...) {
    // An engine that gives up (the engines report a failed allocation as std::bad_alloc); its
    // message names source files, which mean nothing to the user.
    return makeError(NOT_PROCESSED);
  }
}

void runBatch(std::istream& in, Services& services,
              const std::function<void(const std::string& line)>& writeLine) {
  std::string line;
  while (std::getline(in, line)) {
    std::optional<std::string> text;
    {
      std::optional<Args> args = jobWords(line);
      text = formatJSON(args ? runJob(*args, services) : makeError(NOT_A_JOB));
    }
    writeLine(text ? *text : *formatJSON(makeError(UNPRINTABLE)));
  }
}

}  // namespace pw
