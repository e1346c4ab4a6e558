import { useEffect, useState } from 'react';
import type { BackendClient } from '../../shell/backend';
import { loadAiProcessing, UNKNOWN_PROCESSING, type AiProcessing } from './backend';

/** The platform's AI processing setting, read once per client; unknown until it answers. */
export function useAiProcessing(client: BackendClient | null): AiProcessing {
  const [processing, setProcessing] = useState<AiProcessing>(UNKNOWN_PROCESSING);
  useEffect(() => {
    let current = true;
    void loadAiProcessing(client).then((value) => current && setProcessing(value));
    return () => {
      current = false;
    };
  }, [client]);
  return processing;
}
