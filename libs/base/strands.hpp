#pragma once

// Strands made on the runtime itself.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace lab {

// A new strand on the runtime that runs `executor`. When `executor` is a
// strand itself, the new one is made beside it rather than on top of it: a
// strand made on another strand runs its work only in turn with everything
// queued on that one, so every task given such a strand would take turns
// with all the others.
inline boost::asio::any_io_executor strand_beside(const boost::asio::any_io_executor& executor) {
  using RuntimeExecutor = boost::asio::io_context::executor_type;
  if (const auto* strand = executor.target<boost::asio::strand<RuntimeExecutor>>()) {
    return boost::asio::make_strand(strand->get_inner_executor());
  }
  if (const auto* runtime = executor.target<RuntimeExecutor>()) return boost::asio::make_strand(*runtime);
  if (const auto* outer = executor.target<boost::asio::strand<boost::asio::any_io_executor>>()) {
    return strand_beside(outer->get_inner_executor());
  }
  return boost::asio::make_strand(executor);
}

}  // namespace lab
