// Entry module of the page. The root view and the routes are mounted by the page boot; until
// then this renders the product name so that the host page is never blank.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <main className="boot-placeholder">Lornavi</main>
    </StrictMode>,
  );
}
