import { useId } from "react";

/** The program's mark: a blue tile with four white petals; above 32 px each petal carries a small screen. */
export function AppLogo({ size = 32 }: { size?: number }) {
  const id = useId();
  const petal = "M512 200 C560 330 600 400 512 512 C424 400 464 330 512 200 Z";
  return (
    <svg width={size} height={size} viewBox="0 0 1024 1024" aria-hidden="true" focusable="false">
      <defs>
        <linearGradient id={id} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#2B5BFF" />
          <stop offset="1" stopColor="#1A3FD6" />
        </linearGradient>
      </defs>
      <rect width="1024" height="1024" rx="228" fill={`url(#${id})`} />
      {[0, 90, 180, 270].map((angle) => (
        <g key={angle} transform={`rotate(${angle} 512 512)`}>
          <path d={petal} fill="#FFFFFF" />
          {size > 32 && <rect x="482" y="330" width="60" height="44" rx="8" fill="#1A3FD6" />}
        </g>
      ))}
    </svg>
  );
}
