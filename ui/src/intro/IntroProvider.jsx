import { createContext, useContext, useMemo, useState } from 'react';

// Whether the intro has started in this page load.
const IntroContext = createContext(undefined);

export function IntroProvider({ children }) {
  const [hasPlayed, setHasPlayed] = useState(false);
  const value = useMemo(() => ({ hasPlayed, setHasPlayed }), [hasPlayed]);
  return <IntroContext.Provider value={value}>{children}</IntroContext.Provider>;
}

export function useIntro() {
  return useContext(IntroContext);
}
