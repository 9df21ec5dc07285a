// The table of text strings of the configured user-interface language,
// loaded from the language file beside the program: the program's path
// without its extension followed by "_Language.ini" (for
// \Apps\Orvetta\QZOrvetta.exe: \Apps\Orvetta\QZOrvetta_Language.ini).
//
// The file's section "Language_<number>" for the number the registry holds
// (10 when it holds none) gives the entries; when that section has none, the
// section "Language_<suffix>" named by "Default"/"Language" does. Nothing
// found leaves the table empty.
#pragma once

#include <cstddef>
#include <map>
#include <string>

class LanguageTable {
  public:
    // Loads the table (the process-wide object is built during static
    // initialisation, after the application object).
    LanguageTable();
    ~LanguageTable();
    LanguageTable(const LanguageTable&) = delete;
    LanguageTable& operator=(const LanguageTable&) = delete;

    // Fills the table from the language file; the previous entries go.
    void Load();

    // The text of a key (exact spelling); false when there is none.
    bool Lookup(const std::string& key, std::string* value) const;
    size_t Count() const { return entries_.size(); }

    // The language file's path for a program path; empty when it does not
    // fit 260 wide characters.
    static std::string LanguageFilePath(const std::string& programPath);

  private:
    std::map<std::string, std::string> entries_;
};
