import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { initLanguage } from './i18n';
import { ThemeProvider } from './theme/ThemeProvider';
import { AppRoot } from './gate/AppRoot';
import { keepFocus } from './components/focusKeeper';
import './styles/tokens.css';
import './styles/base.css';
import './styles/layout.css';
import './styles/components.css';
import './styles/widgets.css';
import './styles/settings.css';
import './styles/dashboard.css';
import './styles/positions.css';
import './styles/strategy.css';
import './styles/tv.css';
import './styles/pine.css';
import './styles/link.css';
import './styles/risk.css';

initLanguage();
keepFocus();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ThemeProvider>
      <AppRoot />
    </ThemeProvider>
  </StrictMode>,
);
