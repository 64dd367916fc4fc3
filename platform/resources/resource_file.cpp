// Linux implementation: the table appended to a file, read with pread and
// rewritten through a sibling temp file and rename().
#include "resources.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "system/file_io.h"
#include "system/file_trust.h"
#include "system/unique_fd.h"

namespace zelm::res {

namespace fs = std::filesystem;

namespace {

using sys::UniqueFd;

// Loops because pread may return fewer bytes than asked. It retries on EINTR and returns false on
// an error or on end of file (n == 0) before size bytes arrived, so a truncated file counts as
// unreadable. It never moves the descriptor's file position.
bool pread_all(int fd, uint8_t* out, size_t size, uint64_t offset) {
    while (size > 0) {
        ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

using sys::write_all;

// Reads the table of an open file. Sets image_size to the bytes before it
// (the whole file when there is no table).
std::optional<ResourceTable> read_table(int fd, uint64_t file_size, uint64_t& image_size, ResError& error) {
    // Set before any early return, so a file with no table reports its whole length as image;
    // commit then copies all of it and appends the new table after it.
    image_size = file_size;
    // A file shorter than the 32-byte trailer cannot carry one, so it has no resources rather than
    // a corrupt table.
    if (file_size < kTrailerSize) return ResourceTable{};
    std::array<uint8_t, kTrailerSize> trailer{};
    if (!pread_all(fd, trailer.data(), trailer.size(), file_size - kTrailerSize)) {
        error = ResError::OpenFailed;
        return std::nullopt;
    }
    TableLocation where;
    // A file without the magic is Absent and gives an empty table; magic with inconsistent fields
    // is Corrupt. Example: in a 1000-byte file, a trailer giving offset 900 and size 68 is Valid,
    // since 900 + 68 + 32 = 1000.
    switch (read_trailer(trailer, file_size, where)) {
        case TrailerState::Absent:
            return ResourceTable{};
        case TrailerState::Corrupt:
            error = ResError::Corrupt;
            return std::nullopt;
        case TrailerState::Valid:
            break;
    }
    // read_trailer has already capped where.size at kMaxTableSize, so this allocation is bounded.
    std::vector<uint8_t> bytes(where.size);
    if (!pread_all(fd, bytes.data(), bytes.size(), where.offset)) {
        error = ResError::OpenFailed;
        return std::nullopt;
    }
    auto table = ResourceTable::decode(bytes);
    if (!table) {
        error = ResError::Corrupt;
        return std::nullopt;
    }
    // Moves to the old table's start only once the table decodes, so commit copies just the bytes
    // before it and the old table is replaced rather than kept.
    image_size = where.offset;
    return table;
}

// Compares device and inode (a rename over the path gives a new inode) plus size and nanosecond
// mtime (a write in place changes these) against the snapshot taken at begin().
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Every error out-parameter here may be null, so all reports go through this check.
void set_error(ResError* out, ResError e) {
    if (out) *out = e;
}

// The file that `file` names once the links at its end are followed one by
// one (a relative target taken from the link's folder). The folders on the
// way are kept as given: a folder reached through a descriptor
// ("/proc/self/fd/N/name") stays that descriptor's folder, where resolving
// it to a name would reach whatever folder then has that name.
std::optional<fs::path> file_behind_links(const fs::path& file) {
    // Bounds the walk, so a loop of links (a -> b -> a) ends with nullopt instead of spinning.
    constexpr int kMaxLinks = 40;
    std::error_code ec;
    // Made absolute without resolving anything, so parent_path() of a relative name still names
    // the link's folder.
    fs::path at = fs::absolute(file, ec);
    for (int i = 0; !ec && i < kMaxLinks; ++i) {
        // symlink_status does not follow the link, so each hop is looked at on its own. A missing
        // path sets ec and ends the loop with nullopt.
        const fs::file_status st = fs::symlink_status(at, ec);
        if (ec) break;
        if (!fs::is_symlink(st)) return at;
        const fs::path target = fs::read_symlink(at, ec);
        // Example: /opt/app/bin/tool -> ../lib/tool.real becomes /opt/app/bin/../lib/tool.real,
        // with ".." kept as given, and the next pass checks whether that is a link too.
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return std::nullopt;
}

}  // namespace

// --- ResourceModule --------------------------------------------------------

std::optional<ResourceModule> ResourceModule::open(const fs::path& file, ResError* error) {
    UniqueFd fd = zelm::sys::open_regular(file);
    struct stat st {};
    // The type check runs on the opened descriptor, so it applies to what was actually opened and
    // not to whatever the name points at later.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        set_error(error, ResError::OpenFailed);
        return std::nullopt;
    }
    ResError e = ResError::None;
    uint64_t image_size = 0;
    // The image size is not needed for reading and is discarded.
    auto table = read_table(fd.get(), static_cast<uint64_t>(st.st_size), image_size, e);
    if (!table) {
        set_error(error, e);
        return std::nullopt;
    }
    ResourceModule m;
    m.path_ = file;
    m.table_ = std::move(*table);
    // A successful open also overwrites any earlier value in *error.
    set_error(error, ResError::None);
    return m;
}

std::shared_ptr<const ResourceModule> ResourceModule::self() {
    // The mutex guards the lazy fill. A failed open leaves cached null, so each later call tries
    // again.
    static std::mutex mutex;
    static std::shared_ptr<const ResourceModule> cached;
    std::lock_guard lock(mutex);
    if (!cached) {
        if (auto m = open("/proc/self/exe")) cached = std::make_shared<ResourceModule>(std::move(*m));
    }
    return cached;
}

namespace {
// The link map entry of the module holding `address`; l_name is empty for
// the main program.
const link_map* module_of(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    // dladdr1 returns 0 when the address lies in no loaded object; with RTLD_DL_LINKMAP it stores
    // that object's link map through the extra pointer.
    if (!::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return nullptr;
    return map;
}
}  // namespace

std::shared_ptr<const ResourceModule> ResourceModule::containing(const void* address) {
    const link_map* map = module_of(address);
    // An unknown address and the main program (empty l_name) both go to self(), so the main
    // program is read and cached only once.
    if (!map || !map->l_name || !*map->l_name) return self();
    static std::mutex mutex;
    static std::map<fs::path, std::shared_ptr<const ResourceModule>> cache;
    fs::path path = map->l_name;
    std::lock_guard lock(mutex);
    // operator[] inserts an empty slot that stays null when open fails, so the next call for that
    // path retries. Paths are keyed exactly as the loader gives them.
    auto& slot = cache[path];
    if (!slot) {
        if (auto m = open(path)) slot = std::make_shared<ResourceModule>(std::move(*m));
    }
    return slot;
}

std::optional<std::span<const uint8_t>> ResourceModule::find(const ResId& type, const ResId& name) const {
    // The span points into the entry's vector owned by table_; the language preference is
    // ResourceTable::find's.
    if (auto* e = table_.find(type, name)) return std::span<const uint8_t>(e->data);
    return std::nullopt;
}

std::optional<std::span<const uint8_t>> ResourceModule::find(const ResId& type, const ResId& name,
                                                             uint16_t language) const {
    if (auto* e = table_.find(type, name, language)) return std::span<const uint8_t>(e->data);
    return std::nullopt;
}

fs::path module_path(const void* address) {
    const link_map* map = module_of(address);
    if (map && map->l_name && *map->l_name) {
        std::error_code ec;
        // Resolves links and relative parts; if that fails, the loader's name is returned
        // unchanged.
        auto p = fs::canonical(map->l_name, ec);
        return ec ? fs::path(map->l_name) : p;
    }
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

// --- ResourceUpdate --------------------------------------------------------

struct ResourceUpdate::State {
    fs::path path;  // symbolic links resolved
    // Held from begin() onward; commit copies the image from this descriptor, so the bytes come
    // from the file that was checked even if the name is replaced meanwhile.
    UniqueFd fd;    // the file as it was at begin()
    // The begin() snapshot that unchanged() compares against, and the source of the mode and owner
    // given to the new file.
    struct stat st {};
    // The bytes before the old table (the whole file when it had none), copied verbatim by commit.
    uint64_t image_size = 0;
    ResourceTable table;
    // Set by abandon() and by every commit, successful or not; put, remove and commit refuse work
    // afterwards.
    bool finished = false;
};

ResourceUpdate::ResourceUpdate(std::unique_ptr<State> state) : state_(std::move(state)) {}
ResourceUpdate::ResourceUpdate(ResourceUpdate&&) noexcept = default;
ResourceUpdate& ResourceUpdate::operator=(ResourceUpdate&&) noexcept = default;
ResourceUpdate::~ResourceUpdate() = default;

std::optional<ResourceUpdate> ResourceUpdate::begin(const fs::path& file, ResError* error) {
    auto state = std::make_unique<State>();
    // Resolving links first makes the temp file land beside the real target and makes rename()
    // replace that target rather than the link.
    std::optional<fs::path> path = file_behind_links(file);
    if (!path) {
        set_error(error, ResError::OpenFailed);
        return std::nullopt;
    }
    state->path = std::move(*path);
    state->fd = zelm::sys::open_regular(state->path);
    if (!state->fd || ::fstat(state->fd.get(), &state->st) != 0 || !S_ISREG(state->st.st_mode)) {
        set_error(error, ResError::OpenFailed);
        return std::nullopt;
    }
    ResError e = ResError::None;
    auto table = read_table(state->fd.get(), static_cast<uint64_t>(state->st.st_size), state->image_size, e);
    if (!table) {
        set_error(error, e);
        return std::nullopt;
    }
    state->table = std::move(*table);
    set_error(error, ResError::None);
    return ResourceUpdate(std::move(state));
}

bool ResourceUpdate::put(const ResId& type, const ResId& name, uint16_t language,
                         std::span<const uint8_t> data) {
    // A moved-from update has no state and is treated like a finished one.
    if (!state_ || state_->finished) return false;
    return state_->table.put(type, name, language, data);
}

bool ResourceUpdate::remove(const ResId& type, const ResId& name, uint16_t language) {
    if (!state_ || state_->finished) return false;
    return state_->table.remove(type, name, language);
}

// Returns the pending table, including changes made so far; it stays readable after the update is
// finished.
const ResourceTable& ResourceUpdate::table() const { return state_->table; }

void ResourceUpdate::abandon() {
    if (state_) state_->finished = true;
}

bool ResourceUpdate::commit(ResError* error) {
    if (!state_ || state_->finished) {
        set_error(error, ResError::Finished);
        return false;
    }
    State& s = *state_;
    // Marked finished before any check, so even a failed commit is final and a retry needs a new
    // begin().
    s.finished = true;
    // Checked before anything is written, so an oversized table leaves no temp file behind.
    if (s.table.encoded_size() > kMaxTableSize) {
        set_error(error, ResError::TooLarge);
        return false;
    }
    // stat() on the path follows links and catches a replacement under the name; fstat() on the
    // held descriptor catches in-place writes to the original file.
    auto unchanged = [&s] {
        struct stat now {
        }, held{};
        return ::stat(s.path.c_str(), &now) == 0 && ::fstat(s.fd.get(), &held) == 0 && same_file(now, s.st) &&
               same_file(held, s.st);
    };
    if (!unchanged()) {
        set_error(error, ResError::FileChanged);
        return false;
    }

    // A hidden sibling keeps the temp file on the same filesystem, so rename() replaces the file
    // in one step. mkostemp replaces the six X's, e.g. /usr/bin/tool gives /usr/bin/.tool.
    // followed by six characters.
    std::string temp = (s.path.parent_path() / ("." + s.path.filename().string() + ".XXXXXX"));
    UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (!out) {
        set_error(error, ResError::WriteFailed);
        return false;
    }
    // Every failure from here on removes the temp file, so the target stays byte-identical.
    auto fail = [&](ResError e) {
        out.reset();
        ::unlink(temp.c_str());
        set_error(error, e);
        return false;
    };

    // Copies through a 1 MiB buffer instead of holding the whole image. Example: a 2.5 MiB image
    // goes over as 1 MiB, 1 MiB, then 0.5 MiB.
    std::vector<uint8_t> chunk(1 << 20);
    for (uint64_t done = 0; done < s.image_size;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), s.image_size - done));
        if (!pread_all(s.fd.get(), chunk.data(), n, done) || !write_all(out.get(), chunk.data(), n))
            return fail(ResError::WriteFailed);
        done += n;
    }
    auto table = s.table.encode();
    // The table goes right after the image, and the trailer's offset is image_size, so offset +
    // size + 32 equals the new file's size exactly as read_trailer demands.
    auto trailer = make_trailer(s.image_size, table.size());
    if (!write_all(out.get(), table.data(), table.size()) ||
        !write_all(out.get(), trailer.data(), trailer.size()))
        return fail(ResError::WriteFailed);
    // Copies the permission bits including setuid, setgid and sticky (07777).
    if (::fchmod(out.get(), s.st.st_mode & 07777) != 0) return fail(ResError::WriteFailed);
    if (::fchown(out.get(), s.st.st_uid, s.st.st_gid) != 0) {
        // Not permitted for other owners; the file then belongs to us.
    }
    // Data is flushed before the rename so the name never points at unwritten bytes. close's
    // result is checked because it can report write errors, and release() hands the descriptor to
    // close so out no longer holds it.
    if (::fsync(out.get()) != 0 || ::close(out.release()) != 0) return fail(ResError::WriteFailed);
    // A second check right before the rename catches changes made while the copy ran.
    if (!unchanged()) return fail(ResError::FileChanged);
    if (::rename(temp.c_str(), s.path.c_str()) != 0) return fail(ResError::WriteFailed);
    // Syncing the folder makes the rename itself durable; a failure here is ignored because the
    // new file is already in place.
    UniqueFd dir(::open(s.path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    set_error(error, ResError::None);
    return true;
}

}  // namespace zelm::res
