#pragma once
// Test helpers around the sqlite3 command-line tool and temporary database folders.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// A fresh directory under the temporary directory, removed with the object.
struct TempDbDir {
  std::filesystem::path path;
  TempDbDir()
  {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pk_replays_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~TempDbDir()
  {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(std::string const &name) const { return (path / name).string(); }
};

// What the sqlite3 tool prints for the statements (given on its standard input) run against the file.
inline std::string sqliteCli(std::string const &path, std::string const &sql)
{
  if (path.find('\'') != std::string::npos) throw std::invalid_argument("sqliteCli: no single quote in the path");
  std::string tmpl = (std::filesystem::temp_directory_path() / "pk_sql_XXXXXX").string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  std::ofstream(tmpl) << sql << "\n";
  FILE *f = popen(("sqlite3 -batch '" + path + "' < '" + tmpl + "' 2>&1").c_str(), "r");
  if (!f) throw std::runtime_error("popen sqlite3 failed");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  pclose(f);
  std::filesystem::remove(tmpl);
  return out;
}

// The path of a file under tests/data/fixtures.
inline std::string dataFixture(std::string const &name)
{
  return std::string(PK_SOURCE_DIR) + "/tests/data/fixtures/" + name;
}

// Makes the database at path with the sqlite3 tool from a fixture's SQL text.
inline void makeDbFromSql(std::string const &path, std::string const &fixtureSql)
{
  std::string cmd = "sqlite3 -batch '" + path + "' < '" + dataFixture(fixtureSql) + "'";
  int st = system(cmd.c_str());
  if (st != 0) throw std::runtime_error("failed: " + cmd);
}

// The whole file.
inline std::string fileBytes(std::string const &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
