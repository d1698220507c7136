#pragma once

#include <functional>
#include <istream>
#include <string>

#include "commands/dispatch.h"

namespace pw {

// Runs one job as a one-shot run does: the command's result object, or an error object for any
// exception that leaves it (too little memory, a thread or another resource the system would not
// give, an engine that gave up).
Json runJob(const Args& args, Services& services);

// The batch mode: jobs from `in`, one a line, each a JSON array of the words a one-shot run takes
// after the program's name (["ocr", "/path/a.png"]). Each job's result goes to writeLine as the one
// line a one-shot run would print, in the order the jobs came; a line that is not a JSON array of
// strings gets an error object of its own, and the batch goes on. The services, and with them the
// engines and models a job loaded, are kept for the jobs after it; nothing else is: each job's
// pictures and buffers are gone when its line is written. Ends at the end of `in`.
void runBatch(std::istream& in, Services& services,
              const std::function<void(const std::string& line)>& writeLine);

// The error of a line that is not a job.
extern const char* const NOT_A_JOB;

}  // namespace pw
