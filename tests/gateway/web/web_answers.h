// Whole answers of the web server that several page tests expect word for word.
#pragma once

#include <string>

// A page or path the server does not serve, on a kept connection.
inline const std::string kNotFoundAnswer =
    "HTTP/1.1 404 Not Found\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n";
