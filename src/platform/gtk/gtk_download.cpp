#include "platform/gtk/gtk_download.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/download/download_rules.hpp"

namespace duskhaven::platform::gtk {

namespace {

// Gives up on finding a free name after this many numbered ones.
constexpr unsigned MAX_NUMBERED_NAMES = 10000;

struct Download {
  std::string folder;
  std::string name;       // the bare name the response suggests
  std::string temporary;  // the file this download created; empty until then and once moved
  bool failed = false;

  // However the download ends (the program may quit during it), its unfinished file goes.
  ~Download() {
    if (!temporary.empty()) unlink(temporary.c_str());
  }
};

Download& state_of(WebKitDownload* download) {
  return *static_cast<Download*>(g_object_get_data(G_OBJECT(download), "duskhaven-download"));
}

// The XDG download folder; ~/Downloads when that is unset or is the home folder itself.
std::string download_folder() {
  const std::filesystem::path home = std::filesystem::path(g_get_home_dir()).lexically_normal();
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::filesystem::path folder = configured ? std::filesystem::path(configured).lexically_normal()
                                            : std::filesystem::path();
  if (folder.empty() || folder == home || folder == home / "") folder = home / "Downloads";
  return folder.string();
}

// Moves the finished file to the first free name; never replaces one.
void publish(Download& download) {
  for (unsigned n = 0; n <= MAX_NUMBERED_NAMES; ++n) {
    const std::string target = download.folder + "/" + numbered_name(download.name, n);
    if (renameat2(AT_FDCWD, download.temporary.c_str(), AT_FDCWD, target.c_str(),
                  RENAME_NOREPLACE) == 0) {
      download.temporary.clear();
      return;
    }
    if (errno == EEXIST) continue;
    // A file system without exclusive renames: a new link fails just as surely when taken,
    // and the temporary name then goes with the download.
    if (errno != EINVAL || link(download.temporary.c_str(), target.c_str()) == 0) return;
    if (errno != EEXIST) return;
  }
}

gboolean decide_destination_cb(WebKitDownload* webkit_download, const gchar* suggested,
                               gpointer) {
  Download& download = state_of(webkit_download);
  download.folder = download_folder();
  download.name = download_file_name(suggested ? suggested : "");
  g_mkdir_with_parents(download.folder.c_str(), 0755);
  // A file of the download's own, created here: WebKit writes into it, and whatever WebKit
  // removes on a failure is this file and nothing of the user's.
  std::string path = download.folder + "/." + download.name + ".XXXXXX.part";
  const int fd = g_mkstemp(path.data());
  if (fd < 0) {
    webkit_download_cancel(webkit_download);
    return TRUE;
  }
  close(fd);
  download.temporary = path;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(webkit_download, TRUE);
  webkit_download_set_destination(webkit_download, uri);
  g_free(uri);
  return TRUE;
}

void failed_cb(WebKitDownload* webkit_download, GError*, gpointer) {
  Download& download = state_of(webkit_download);
  download.failed = true;
  if (!download.temporary.empty()) unlink(download.temporary.c_str());
  download.temporary.clear();
}

void finished_cb(WebKitDownload* webkit_download, gpointer) {
  Download& download = state_of(webkit_download);
  if (!download.failed && !download.temporary.empty()) publish(download);
}

} // namespace

void take_download(WebKitDownload* download, bool accepted) {
  if (!accepted) {
    webkit_download_cancel(download);
    return;
  }
  g_object_set_data_full(G_OBJECT(download), "duskhaven-download", new Download,
                         [](gpointer state) { delete static_cast<Download*>(state); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination_cb), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(failed_cb), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(finished_cb), nullptr);
}

} // namespace duskhaven::platform::gtk
