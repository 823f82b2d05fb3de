#pragma once
// The token a robot host asks of its clients when it listens beyond loopback: read from a file named
// by a setting, sent in the opening request, compared in constant time, never logged.
#include <optional>
#include <string>
#include <string_view>

struct AsyncWebsocket;

// The header field of the opening request that carries the token, and the scheme before it.
inline constexpr char linkTokenField[] = "Authorization";
inline constexpr char linkTokenScheme[] = "Bearer ";
// Shortest token accepted.
constexpr size_t linkTokenMinLen = 16;

// The token in the file (surrounding white space removed); nothing with `err` set when the file cannot
// be read, is not a regular file, is open to the group or others, or holds a token that is too short.
std::optional<std::string> readTokenFile(std::string const &path, std::string &err);
// True when presented equals expected; the time taken depends on expected's length only.
bool tokenMatches(std::string_view presented, std::string_view expected);
// The token file of this user's clients: PLENVIK_ROBOT_TOKEN_FILE, else ~/.config/plenvik/robot.token
// when it exists; nothing when neither.
std::optional<std::string> clientTokenFile();
// Adds the client's token, when it has one, to the opening request of `ws`; a token file that cannot
// be used is reported on a red line naming `label` and sends none.
void addClientToken(AsyncWebsocket &ws, std::string const &label);
// The hosts a chunk fetch may present the token to: the robot hosts of the user's sheets (their
// "daemon_robot_host"), added when a live run starts or a fetch for the sheet begins. The origin host
// of a chunk comes from a replay database, which anyone may have written, so other origins are asked
// without the token. Host names compare without regard to case.
void allowTokenHost(std::string const &host);
bool tokenHostAllowed(std::string const &host);
// Forgets every host allowed so far (a new session's state, for tests).
void forgetTokenHosts();
// The token a request's field presents: the value after the scheme; empty when the field has another form.
std::string_view presentedToken(std::string_view fieldValue);
