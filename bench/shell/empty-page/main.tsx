// The least React page: one line of text, so that its first render is also a contentful paint.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <p>Lornavi…</p>
    </StrictMode>,
  );
}
