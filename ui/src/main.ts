import { createApp } from 'vue'
import { createPinia } from 'pinia'
import AppRoot from './AppRoot.vue'
import './styles/main.css'

createApp(AppRoot).use(createPinia()).mount('#app')
