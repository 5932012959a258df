import { useEffect, useState } from 'react';
import { OPEN_RESERVED_SUBDOMAINS } from '../actions';
import { ReservedSubdomainsDialog } from './ReservedSubdomainsDialog';

/** The dialog the account menu opens, without a "Use" action. */
export function AccountReservedSubdomains() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const show = () => setOpen(true);
    window.addEventListener(OPEN_RESERVED_SUBDOMAINS, show);
    return () => window.removeEventListener(OPEN_RESERVED_SUBDOMAINS, show);
  }, []);
  return <ReservedSubdomainsDialog open={open} onClose={() => setOpen(false)} />;
}
