// Passwords and pass phrases that are not on the command line, where every user of the
// machine could read them in the process list.
#pragma once

#include <string>
#include <vector>

// The secret for a command: arguments[index] when given; else, when standard input is a
// terminal, typed after the prompt without echo; else the first line of standard input.
// False when there is none (standard input at its end), after saying so in one line;
// what names the secret in that line ("password", "pass phrase").
bool GetSecret(const std::vector<std::string>& arguments, size_t index, const std::string& prompt,
               const char* what, std::string& secret);

// The same for a command that takes the secret on no argument: typed, or the first line
// of standard input.
bool AskForSecret(const std::string& prompt, const char* what, std::string& secret);
