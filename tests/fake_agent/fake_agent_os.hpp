#pragma once

// What the fake agent needs of the operating system, one file per system.

#include <string>
#include <vector>

namespace fake_agent {

// The fake agent itself (fake_agent.cpp), given its arguments without the
// program's name, as UTF-8; each system's entry point hands them over.
int run(const std::vector<std::string>& arguments);

int current_pid();

// Whether the process with this id is still running.
bool process_alive(int pid);

// Makes a termination request set the flag `terminate_requested` reads, or,
// with `ignore`, makes the process deaf to it: SIGTERM on POSIX, the worker's
// stop event on Windows (see agent_command_line::kWindowsStopEventPrefix).
void handle_termination(bool ignore);
bool terminate_requested();

// Starts a child that lives on until it is killed, in this process's group,
// or with `own_session` in a session of its own (POSIX; on Windows it stays in
// the tree either way): a fork on POSIX, this program again with
// `grandchild_argument` on Windows. It keeps this process's standard streams.
// Returns its pid, or 0.
int start_grandchild(const char* grandchild_argument, bool own_session);

// Starts a short-lived helper and lets go of it at once: it is handed to
// whoever collects orphans, and ends by itself after `lifetime_ms` (POSIX: a
// double fork; Windows has no orphans to hand on, so nothing is started).
void start_short_helper(int lifetime_ms);

// Sets the modification time of the regular file at `path` to now, never
// through a link (POSIX: a symbolic link; Windows: any reparse point). False
// when no regular file is there or its time cannot be set.
bool refresh_modification_time(const std::string& path);

// Closes standard output and error.
void close_output();

// Ends this process the way the signal `number` would (POSIX only; elsewhere
// an exit with the code Windows gives an access violation).
[[noreturn]] void die_by_signal(int number);

}  // namespace fake_agent
