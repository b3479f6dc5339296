#include "hub/shares/staged_file.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/text.hpp"

namespace lab::hub::shares {

struct StagedWriter::Digest {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~Digest() { EVP_MD_CTX_free(context); }
};

namespace {

Error system_error(int number) {
  return Error(Errc::io, std::strerror(number));
}

}  // namespace

StagedWriter::StagedWriter(int fd, std::unique_ptr<Digest> digest) : fd_(fd), digest_(std::move(digest)) {}

StagedWriter::~StagedWriter() {
  close_file();
}

void StagedWriter::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<std::unique_ptr<StagedWriter>> StagedWriter::create(const std::filesystem::path& path) {
  auto digest = std::make_unique<Digest>();
  if (!digest->context || EVP_DigestInit_ex(digest->context, EVP_sha256(), nullptr) != 1) {
    return fail(Errc::io, "SHA-256 could not be started");
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_error(errno));
  return std::unique_ptr<StagedWriter>(new StagedWriter(fd, std::move(digest)));
}

Result<> StagedWriter::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return fail(Errc::io, "the staged file is closed");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    if (n == 0) return fail(Errc::io, "the disk took no bytes");
    done += static_cast<std::size_t>(n);
  }
  if (EVP_DigestUpdate(digest_->context, bytes.data(), bytes.size()) != 1) {
    return fail(Errc::io, "SHA-256 could not be updated");
  }
  return {};
}

Result<std::string> StagedWriter::finish() {
  if (fd_ < 0) return fail(Errc::io, "the staged file is closed");
  const bool synced = ::fsync(fd_) == 0;
  const int sync_error = errno;
  const bool closed = ::close(fd_) == 0;
  const int close_error = errno;
  fd_ = -1;
  if (!synced) return std::unexpected(system_error(sync_error));
  if (!closed) return std::unexpected(system_error(close_error));
  std::array<std::uint8_t, 32> sum{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest_->context, sum.data(), &length) != 1 || length != sum.size()) {
    return fail(Errc::io, "SHA-256 could not be finished");
  }
  return text::hex_encode(sum);
}

}  // namespace lab::hub::shares
