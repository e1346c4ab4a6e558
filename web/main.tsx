// Entry module of the page.
import { startPage } from './shell/app/start';

void startPage();
