#pragma once
// The Load Sheet window: the sheet files of a folder, a new file, and the examples of the
// installation's manifest.
#include <string>
#include <utility>
#include <vector>

// The entries of dir (trailing "/" removed) whose names end with suffix and do not begin with ".",
// as (name, dir + "/" + name), in the order the folder yields them; empty when it cannot be opened.
std::vector<std::pair<std::string, std::string>> filesInDirMatching(std::string dir, std::string const &suffix);

// The example sheets a manifest lists ("fn" of each element of "files", in order; elements without
// "fn" or with a negative "featured" left out); empty, with the reason in err, when the text is not
// a manifest.
std::vector<std::string> parseExamplesManifest(std::string const &json, std::string &err);
// The examples of installDir + "/examples/manifest.json"; empty when it is missing or malformed.
std::vector<std::string> installedExamples();
