#pragma once

// The floor of a benchmark that stores shared files: the same bytes written
// to one file and hashed with SHA-256 in this process, nothing else.

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace lab::bench {

// `pieces` copies of `piece` written to `file` and hashed, flushed to the
// disk when `flush` says so; the time it took, or none when a write failed.
inline std::optional<std::chrono::duration<double>> write_and_hash(const std::filesystem::path& file,
                                                                   std::size_t pieces, const std::string& piece,
                                                                   bool flush) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);
  bool ok = true;
  for (std::size_t k = 0; k < pieces && ok; ++k) {
    ok = ::write(fd, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
    EVP_DigestUpdate(digest, piece.data(), piece.size());
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest, sum, &length);
  EVP_MD_CTX_free(digest);
  if (flush) ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) return std::nullopt;
  return std::chrono::steady_clock::now() - start;
}

}  // namespace lab::bench
