/** The product mark: two strokes, amber below and orange above (both the text colour when monochrome). */
export function AppLogo({ size = 24, monochrome = false }: { size?: number; monochrome?: boolean }) {
  return (
    <svg
      viewBox="0 0 100 100"
      width={size}
      height={size}
      fill="none"
      strokeLinecap="round"
      strokeLinejoin="round"
      strokeWidth={15}
      aria-hidden="true"
      style={{ display: 'block', flexShrink: 0 }}
    >
      <path d="M12 88 C 28 72, 38 58, 50 50" stroke={monochrome ? 'currentColor' : '#FBBF24'} />
      <path d="M12 12 C 30 28, 40 42, 50 50 S 76 62, 92 50" stroke={monochrome ? 'currentColor' : '#F97316'} />
    </svg>
  );
}
