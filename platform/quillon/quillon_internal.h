// std::string forms of the support library's folder getters, for our own C++ callers.
#pragma once

#include <string>

std::string ProgramDataDirectory();  // each ends with "/"
std::string PrivateDataDirectory();
std::string LogDirectory();
std::string RealProgramDirectory();
// Forgets the remembered folders so the next call reads the environment again.
void ResetDataDirectoriesForTest();
