// SPDX-License-Identifier: GPL-2.0-or-later
// Shared set-up of the fuzz harnesses: a private working folder with a few data files,
// quiet standard output, and a way to report a broken property as a finding. A harness
// that enters the sandbox changes its working folder, so it must be given absolute paths
// (corpus folders, -artifact_prefix, -dict).
#pragma once

#include <string>
#include <string_view>

namespace stepco::fuzz {

// Creates a fresh folder under the temporary directory holding the data files that
// fuzzed parameter files may name, and makes it the current directory. The folder is
// removed when the process exits.
void enter_sandbox();

// Sends standard output to /dev/null: the readers print default messages and warnings
// on every run, which would only slow the fuzzer down.
void quiet_stdout();

// True when a name could lead outside the sandbox folder (it holds a '/').
bool leaves_sandbox(std::string_view text);

// Reports a broken property on standard error and aborts, which libFuzzer records as a
// crash together with the input that caused it.
[[noreturn]] void fail(const std::string& what);

}  // namespace stepco::fuzz
