/* Reading back the files a test made the program write. */
#include "files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

std::string support_read_file(const std::string &path)
{
	namespace fs = std::filesystem;
	if (!fs::is_regular_file(fs::symlink_status(path)))
		return "<not a regular file>";
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}
