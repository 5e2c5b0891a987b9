// The ssh command family: opening sessions, answering host-key questions, and driving the sessions
// that exist (shell input, terminal size, output history, the session list, disconnecting).
#pragma once

#include <asio/awaitable.hpp>

#include "commands/command.h"

namespace velmoxia::commands {

// "ssh_connect" {config}: opens an SSH session, registers it, answers its new id (a UUID text).
asio::awaitable<Result<Json>> ssh_connect(CommandContext ctx, Args args);

// "ssh_host_key_respond" {requestId, accept}: answers true when a waiting host-key question took the
// answer, false otherwise.
asio::awaitable<Result<Json>> ssh_host_key_respond(CommandContext ctx, Args args);

// "ssh_write_stdin" {sessionId, data}: queues the UTF-8 bytes of `data` (unchanged, empty included)
// for the session's shell; null. "Session '{}' not found" for an id the SSH registry does not hold;
// "Failed to send STDIN: channel closed" once the shell has ended.
asio::awaitable<Result<Json>> ssh_write_stdin(CommandContext ctx, Args args);

// "ssh_resize_pty" {sessionId, cols, rows}: queues a window change with the numbers as given; null.
// "Session '{}' not found"; "Failed to resize PTY: channel closed".
asio::awaitable<Result<Json>> ssh_resize_pty(CommandContext ctx, Args args);

// "ssh_get_history" {sessionId}: the session's recent shell output as text. "Session '{}' not found".
asio::awaitable<Result<Json>> ssh_get_history(CommandContext ctx, Args args);

// "ssh_ack_output" {sessionId, length, reset?}: the page's terminal has written `length` more UTF-16
// units of the session's output (`reset`: it starts following the output afresh, forgiving whatever
// an earlier page left unacknowledged). Part of the transport, not of the page's command list.
// "Session '{}' not found".
asio::awaitable<Result<Json>> ssh_ack_output(CommandContext ctx, Args args);

// "ssh_list_sessions" {}: the open sessions as `SessionInfo` objects, SSH sessions whose shell has
// not ended first ("sftp"), then every FTP session ("ftps" or "ftp").
asio::awaitable<Result<Json>> ssh_list_sessions(CommandContext ctx, Args args);

// "ssh_disconnect" {sessionId}: closes the FTP or SSH session with that id (stopping its external
// edits and folder pairings first); null, also for an unknown id.
asio::awaitable<Result<Json>> ssh_disconnect(CommandContext ctx, Args args);

}  // namespace velmoxia::commands
