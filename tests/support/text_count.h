// Counting in the texts a test reads back (logs, journals, files).
#pragma once

#include <cstddef>
#include <string>

// How often what occurs in text (overlapping occurrences each count).
size_t CountOf(const std::string& text, const std::string& what);
