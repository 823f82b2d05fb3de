#pragma once
// The Load Sheet window: the sheet files of a folder, a new file, and the examples of the
// installation's manifest.
#include <optional>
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

struct Sheet;
struct UiState;

// The folder the Load window lists: that of page 0, else ~/Documents/plenvik (made when missing).
std::string pickerDirname(Sheet const *sheet);
// The two lists of the Load window and its buttons; the file chosen to load, if any (Cancel closes
// the window).
std::optional<std::string> drawLoadWindowContents(Sheet const *sheet, UiState &view);
