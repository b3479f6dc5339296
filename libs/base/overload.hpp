#pragma once

namespace lab {

// Lambdas joined into one visitor, for std::visit over a variant:
//
//   std::visit(overload{[](const Pake& v) { return v.text; },
//                       [](const auto&) { return std::string(); }},
//              value);
template <class... F>
struct overload : F... {
  using F::operator()...;
};
template <class... F>
overload(F...) -> overload<F...>;

}  // namespace lab
