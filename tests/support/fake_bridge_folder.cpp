// The program folder with a fake SQL bridge (see fake_bridge_folder.h).
#include "tests/support/fake_bridge_folder.h"

#include <cstdlib>
#include <filesystem>

#include "tests/support/build_paths.h"

void FakeBridgeFolder::SetUp() {
  folder_ = std::make_unique<TempDir>();
  std::filesystem::copy_file(BuildFakesDir() + "/" + fakeModule_, folder_->File("libveldra.so"));
  setenv("SARVO_PROGRAM_DIR", folder_->path().c_str(), 1);
}
