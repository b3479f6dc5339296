#include "platform/thread.hpp"

#include <pthread.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace lab::platform {

struct NamedThread::Impl {
  pthread_t handle{};
  bool joinable = false;
  std::string name;
  std::function<void()> body;
};

namespace {

void* run(void* raw) {
  auto* impl = static_cast<NamedThread::Impl*>(raw);
  // Linux keeps 15 bytes of a thread's name.
  const std::string name = impl->name.substr(0, 15);
  ::pthread_setname_np(::pthread_self(), name.c_str());
  impl->body();
  return nullptr;
}

}  // namespace

NamedThread::NamedThread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NamedThread::NamedThread(NamedThread&&) noexcept = default;
NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    join();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
NamedThread::~NamedThread() {
  join();
}

Result<NamedThread> NamedThread::start(std::string name, std::size_t stack_bytes, std::function<void()> body) {
  auto impl = std::make_unique<Impl>();
  impl->name = std::move(name);
  impl->body = std::move(body);
  pthread_attr_t attributes;
  if (int error = ::pthread_attr_init(&attributes); error != 0) {
    return fail(Errc::io, std::generic_category().message(error));
  }
  int error = ::pthread_attr_setstacksize(&attributes, stack_bytes);
  if (error == 0) error = ::pthread_create(&impl->handle, &attributes, &run, impl.get());
  ::pthread_attr_destroy(&attributes);
  if (error != 0) return fail(Errc::io, std::generic_category().message(error));
  impl->joinable = true;
  return NamedThread(std::move(impl));
}

void NamedThread::join() {
  if (!impl_ || !impl_->joinable) return;
  ::pthread_join(impl_->handle, nullptr);
  impl_->joinable = false;
}

std::string current_thread_name() {
  std::array<char, 32> name{};
  if (::pthread_getname_np(::pthread_self(), name.data(), name.size()) != 0) return {};
  return name.data();
}

std::size_t current_thread_stack_bytes() {
  pthread_attr_t attributes;
  if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return 0;
  std::size_t size = 0;
  if (::pthread_attr_getstacksize(&attributes, &size) != 0) size = 0;
  ::pthread_attr_destroy(&attributes);
  return size;
}

}  // namespace lab::platform
